#include "core/model/BackupProgressReport.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>
#include <cmath>

namespace tandrel {

std::string BackupProgressReport::sentence(Date asOf) const {
    std::string result = Phrasing::count(filesSeen, "file");
    if (bytesStored > 0) {
        result += ", " + localized("%@ stored", {Phrasing::bytes(bytesStored)});
    } else if (bytesRead > 0) {
        result += ", " + localized("nothing new so far");
    }
    // Written so that an elapsed time that is not a number shows no seconds.
    const double elapsed = asOf.timeIntervalSince(startedAt);
    if (elapsed >= 3) {
        const auto seconds = static_cast<std::int64_t>(std::min(std::trunc(elapsed), 9.0e18));
        result += ", " + std::to_string(seconds) + "s";
    }
    return result;
}

std::optional<std::string> BackupProgressReport::rate(Date asOf) const {
    const double elapsed = asOf.timeIntervalSince(startedAt);
    if (!(elapsed >= 1) || bytesRead == 0) return std::nullopt;
    // At most bytesRead, since at least a second has passed.
    const auto perSecond =
        static_cast<std::uint64_t>(std::trunc(static_cast<double>(bytesRead) / elapsed));
    return Phrasing::bytes(std::min(perSecond, bytesRead)) + "/s";
}

}  // namespace tandrel
