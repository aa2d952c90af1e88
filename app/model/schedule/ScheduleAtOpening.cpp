#include "app/model/schedule/ScheduleAtOpening.hpp"

namespace tandrel::model::ScheduleAtOpening {

BackupSchedule settled(BackupSchedule stored, std::optional<Date> newest, bool runInProgress,
                       bool keptHere) {
    // A success recorded here for the last attempt, in a folder that holds only older
    // backups of this computer: the folder was put back to an older state of itself.
    // That run ended; its backup is on the copies, and bringing it back needs no new
    // run. The attempt holds the next run back as ever, and its success keeps the
    // backups from reading as failing. A folder with none of this computer's backups
    // tells nothing of the record's, and has no last backup.
    const bool succeededHere = keptHere && stored.lastAttempt && stored.lastSuccess &&
                               *stored.lastAttempt <= *stored.lastSuccess;
    if (succeededHere && newest && *newest < *stored.lastAttempt) return stored;
    stored.lastSuccess = newest;
    // A run that ends records a success or a failure; one that left neither was stopped
    // part way. Its attempt no longer holds the next run back a whole interval.
    const bool withoutOutcome = stored.lastAttempt && !stored.lastFailure &&
                                (!stored.lastSuccess || *stored.lastSuccess < *stored.lastAttempt);
    if (withoutOutcome && !runInProgress) stored.lastAttempt = std::nullopt;
    return stored;
}

}  // namespace tandrel::model::ScheduleAtOpening
