/*
 * Holds a backup's schedule and window and keeps each in the settings under its own key. The
 * setters store at every call but signal only a real change. The loaders signal nothing, so
 * `announceOpened` has to follow for listeners to hear of loaded values.
 */
#include "app/model/schedule/Timing.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/central/SettingsRecords.hpp"

namespace tandrel::model {

Timing::Timing(const ProtectionModel& model) : model_(model) {}

void Timing::setSchedule(BackupSchedule schedule) {
    const bool changed = !(schedule_ == schedule);
    schedule_ = std::move(schedule);
    saveSchedule();
    if (changed) Q_EMIT scheduleChanged();
}

void Timing::setWindow(BackupWindow window) {
    const bool changed = !(window_ == window);
    window_ = window;
    saveWindow();
    if (changed) Q_EMIT windowChanged();
}

void Timing::saveSchedule() {
    if (model_.summary().repositoryID.empty()) return;
    // Kept with the place open now: the backups it counts are those made there.
    StoredSchedule stored{schedule_};
    if (!model_.openPlace().empty()) {
        stored.place = model_.openPlace();
        stored.placeOnServer = model_.openOnServer();
    }
    storeRecord(model_.environment().defaults, model_.settingsKey("schedule."), stored);
}

void Timing::saveWindow() {
    if (model_.summary().repositoryID.empty()) return;
    storeRecord(model_.environment().defaults, model_.settingsKey("window."), window_);
}

bool Timing::loadSchedule() {
    auto stored = storedRecord<StoredSchedule>(model_.environment().defaults,
                                               model_.settingsKey("schedule."));
    if (!stored) return false;
    // Compared before `saveSchedule` below stamps the record with the place open now: a record
    // kept at "/a" and loaded at "/b" gives false, but loading it there once more gives true.
    const bool keptHere = stored->place && !model_.openPlace().empty() &&
                          *stored->place == model_.openPlace() &&
                          stored->placeOnServer == model_.openOnServer();
    schedule_ = std::move(stored->schedule);
    saveSchedule();
    return keptHere;
}

void Timing::loadWindow() {
    // With no record, the window keeps the value it had.
    if (auto stored = storedRecord<BackupWindow>(model_.environment().defaults,
                                                 model_.settingsKey("window."))) {
        window_ = *stored;
        saveWindow();
    }
}

void Timing::announceOpened() {
    Q_EMIT scheduleChanged();
    Q_EMIT windowChanged();
}

// Resets only what is held in memory: the stored record stays, and no signal is sent.
void Timing::forgetSchedule() {
    schedule_ = BackupSchedule{BackupFrequency::daily, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace tandrel::model
