/*
 * Looks for the backup's settings file at its destination and, while the unreachable warning
 * stands, repeats that look as an errand, whose answer comes back through the gate to clear the
 * warning.
 */
#include "app/model/status/BackupReachability.hpp"

#include "app/model/central/ProtectionModel.hpp"

#include "core/wording/LocalizedText.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"

namespace tandrel::model::BackupReachability {

bool answers(Repository& repository) {
    try {
        return repository.destination().exists(RepositoryLayout::configFile());
    } catch (const std::exception&) {
        // A destination that throws counts as one that does not answer.
        return false;
    }
}

std::string unreachableSentence() {
    return localized(
        "This backup cannot be reached right now: its folder is missing or its drive or "
        "server is not connected. Nothing was checked, and nothing in it is judged damaged. "
        "Once it is back, check it again.");
}

}  // namespace tandrel::model::BackupReachability

namespace tandrel::model {

void ProtectionModel::lookForBackupAgain() {
    // One look at a time: the flag is set before the errand starts and cleared whatever it finds.
    if (!unreachableWarning_ || !repository_ || lookingForBackup_) return;
    lookingForBackup_ = true;
    errands_.run([this, repository = repository_] {
        const bool back = BackupReachability::answers(*repository);
        gate_.call([&] {
            lookingForBackup_ = false;
            // Another backup may have been opened meanwhile; an answer about the former one must
            // not clear its warning.
            if (back && repository_ == repository) setUnreachableWarning(std::nullopt);
        });
    });
}

}  // namespace tandrel::model
