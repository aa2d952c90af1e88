#pragma once
// The progress of a running backup as the engine reports it, worded as of the moment
// the screen draws it. The path being read is shown by the screen itself.

#include "core/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct BackupProgressReport {
    std::uint64_t filesSeen;
    std::uint64_t bytesRead;    // from the sources
    std::uint64_t bytesStored;  // new bytes written to the backup
    std::optional<std::string> currentPath;
    Date startedAt;

    // "1,234 files, 2.5 MB stored, 42s".
    std::string sentence(Date asOf) const;
    // "500 KB/s", once a second has passed and something was read.
    std::optional<std::string> rate(Date asOf) const;

    friend bool operator==(const BackupProgressReport&, const BackupProgressReport&) = default;
};

}  // namespace tandrel
