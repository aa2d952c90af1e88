// The schedule and the tick of a backup as it opens.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/schedule/ScheduleAtOpening.hpp"

namespace tandrel::model {

void ProtectionModel::takeOpenedSummary(Summary summary, bool scheduleKeptHere) {
    // The tick is renewed by the scheduling loop's passes, the first a minute after the
    // opening: until then "Last backup" is measured from now, not from the last pass.
    setTick(environment_.clock.now());
    setSummary(std::move(summary));
    timing_->setSchedule(ScheduleAtOpening::settled(timing_->schedule(), newestBackup(),
                                                    work_->hasTask(), scheduleKeptHere));
}

}  // namespace tandrel::model
