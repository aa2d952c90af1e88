#pragma once
// How far a running backup has got, as the backup engine reports it to its caller,
// worded as of the moment the screen draws it. The path being read is shown by the
// screen itself.

#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct BackupProgressReport {
    std::uint64_t filesSeen = 0;             // files looked at so far
    std::uint64_t bytesRead = 0;             // bytes read from the sources so far
    std::uint64_t bytesStored = 0;           // new bytes written to the backup so far
    std::optional<std::string> currentPath;  // the item being read now, if one is named
    Date startedAt;                          // when the backup started

    // "1,234 files, 2.5 MB stored, 42s".
    std::string sentence(Date asOf) const;
    // "500 KB/s", once a second has passed and something was read.
    std::optional<std::string> rate(Date asOf) const;

    friend bool operator==(const BackupProgressReport&, const BackupProgressReport&) = default;
};

}  // namespace tandrel
