#pragma once
// Damage records that could not be written into the repository (a location that takes
// no writes), kept on this computer in the user's data folder, one folder per
// repository and place, until an opening that can write puts them where they belong.
// They are the repository's own signed records, so only its keys open them.
//
// The folder is filed under the place the location reaches (Destination::place), never
// under one location object's identifier, so that every later opening of the same
// backup at the same place finds it, whichever object reaches it. It is reached one
// folder at a time below the data folder, never through a link, and only when this
// account owns it.

#include "core/model/Identifiers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::DamageKeptHere {

struct Kept {
    std::string folder;                // its folder's name in the data folder's damage/
    std::string name;                  // its name in the repository's damage/ folder
    std::vector<std::uint8_t> sealed;  // the signed record
    bool ofAnEarlierOpening = false;   // in a folder an earlier version named for one opening
};

// "<repository ID in hex>-<the first 32 hex digits of the SHA-256 of the place>": a
// copy of the same repository elsewhere keeps its own, and no address stands in a
// file name.
std::string folderName(const RepositoryID& repository, std::string_view place);

// Keeps a record. Nothing when it is kept; otherwise why not, as words that follow
// "this computer could not keep it" ("its folder … is a symbolic link").
std::optional<std::string> keep(const RepositoryID& repository, std::string_view place,
                                const std::string& name,
                                std::span<const std::uint8_t> sealed) noexcept;

// At most `mostFiles` records kept for the repository at the place, each a plain file
// of at most `largest` bytes; anything else there is passed over. Also those an earlier
// version kept under one opening's identifier ("<repository ID>-<UUID>"), which no
// place names: they were found on some place of this repository.
std::vector<Kept> load(const RepositoryID& repository, std::string_view place, std::int64_t largest,
                       std::size_t mostFiles) noexcept;

// Removes a kept record once it is written into the repository or folded.
void forget(const Kept& kept) noexcept;

}  // namespace tandrel::DamageKeptHere
