#pragma once
// The schedule of a backup as it stands once the backup is opened: its last backup is
// the newest one this folder holds (never a backup made to another folder that holds
// the same repository, whose schedule record it shares), and an attempt that neither
// succeeded nor failed is a run that was stopped with the program (killed, a crash, a
// power cut): it did not finish, so the next run is due at once, and it is no sign
// that backups are failing. A run whose success was recorded at this very place ended,
// though the folder, put back to an older state of itself, holds only older backups:
// the record stands as it was kept, and no run is due for it.

#include "core/policy/BackupSchedule.hpp"
#include "core/util/Date.hpp"

#include <optional>

namespace tandrel::model::ScheduleAtOpening {

// `stored` as read from the settings, `newest` the newest backup in the folder now
// opened. `runInProgress`: this program runs a backup of it now, so an attempt
// without an outcome is that run's, not one that was stopped. `keptHere`: the record
// was kept with the place now opened, so its backups were made there.
BackupSchedule settled(BackupSchedule stored, std::optional<Date> newest, bool runInProgress,
                       bool keptHere);

}  // namespace tandrel::model::ScheduleAtOpening
