#include "app/model/copies/UpdateTotals.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "repository/format/ReplicaStateRecord.hpp"

#include <algorithm>

namespace tandrel::model {

void UpdateTotals::add(const ReplicationReport& report) {
    // The same new backup sent to three copies is one backup copied.
    backups = std::max(backups, report.snapshotsCopied);
    pieces += report.packsCopied;
    bytes += report.bytesCopied;
    // The same key removed from two copies is one key removed.
    keysRemoved = std::max(keysRemoved, report.keysRemoved);
    letGo = std::max(letGo, report.snapshotsLetGo);
}

std::string UpdateTotals::sentence() const {
    std::string message;
    const auto size = Phrasing::bytes(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)));
    const auto piecesCounted = Phrasing::count(pieces, "piece");
    if (backups != 0 && pieces != 0)
        message = localized("Copied %@ (%@, %@).",
                            {Phrasing::count(backups, "backup"), piecesCounted, size});
    else if (backups != 0)
        message = localized("Copied %@.", {Phrasing::count(backups, "backup")});
    else if (pieces != 0)
        message = localized("Copied %@, %@.", {piecesCounted, size});
    const auto append = [&](const std::string& more) {
        if (!message.empty()) message += " ";
        message += more;
    };
    // Copies that let go of what the main backup removed changed too: never "already up
    // to date" for them.
    if (letGo != 0)
        append(localized("Followed the removal of %@.", {Phrasing::count(letGo, "backup")}));
    if (keysRemoved == 1) append(localized("Removed a key that no longer opens the backup."));
    if (keysRemoved > 1)
        append(localized("Removed %@ that no longer open the backup.",
                         {Phrasing::count(keysRemoved, "key")}));
    // Never "up to date" while a copy could not be updated: the list says why.
    if (notUpdated != 0)
        append(localized(notUpdated == 1 ? "%@ could not be updated. The list says why."
                                         : "%@ could not be updated. The list says why for each.",
                         {Phrasing::count(notUpdated, "copy", "copies")}));
    if (message.empty()) message = localized("Everything was already up to date.");
    return message;
}

}  // namespace tandrel::model
