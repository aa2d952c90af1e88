#include "app/model/schedule/ScheduleAtOpening.hpp"

namespace tandrel::model::ScheduleAtOpening {

BackupSchedule settled(BackupSchedule stored, std::optional<Date> newest, bool runInProgress) {
    stored.lastSuccess = newest;
    // A run that ends records a success or a failure; one that left neither was stopped
    // part way. Its attempt no longer holds the next run back a whole interval.
    const bool withoutOutcome = stored.lastAttempt && !stored.lastFailure &&
                                (!stored.lastSuccess || *stored.lastSuccess < *stored.lastAttempt);
    if (withoutOutcome && !runInProgress) stored.lastAttempt = std::nullopt;
    return stored;
}

}  // namespace tandrel::model::ScheduleAtOpening
