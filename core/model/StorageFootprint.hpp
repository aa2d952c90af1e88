#pragma once
// How much room the backups take on their location compared with what they hold.

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct StorageFootprint {
    std::int64_t storedBytes = 0;    // bytes the backups occupy on the location
    std::uint64_t logicalBytes = 0;  // bytes of the files the backups hold

    // Nothing while either amount is empty; the long form once the backups take at
    // least 5 % less room than what they hold.
    std::optional<std::string> sentence() const;

    friend bool operator==(const StorageFootprint&, const StorageFootprint&) = default;
};

}  // namespace tandrel
