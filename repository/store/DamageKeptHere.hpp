#pragma once
// Damage records that could not be written into the repository (a location that takes
// no writes), kept on this computer in the user's data folder, one folder per
// repository and location, until an opening that can write puts them where they belong. They are
// the repository's own signed records, so only its keys open them.

#include "core/model/Identifiers.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel::DamageKeptHere {

struct Kept {
    std::string path;                  // the file on this computer
    std::string name;                  // its name in the repository's damage/ folder
    std::vector<std::uint8_t> sealed;  // the signed record
};

// "<data folder>/damage/<repository ID in hex>-<location ID>": a copy of the same
// repository elsewhere keeps its own. Nothing when the user has no data folder.
std::optional<std::string> folder(const RepositoryID& repository, const DestinationID& location);

// Keeps a record; whether it is kept.
bool keep(const RepositoryID& repository, const DestinationID& location, const std::string& name,
          std::span<const std::uint8_t> sealed) noexcept;

// Every record kept for the repository that is a plain file of at most `largest`
// bytes; anything else there is passed over.
std::vector<Kept> load(const RepositoryID& repository, const DestinationID& location,
                       std::int64_t largest) noexcept;

// Removes a kept record once it is written into the repository or folded.
void forget(const std::string& path) noexcept;

}  // namespace tandrel::DamageKeptHere
