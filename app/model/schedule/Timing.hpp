#pragma once
// When the open backup runs: its schedule (how often, with the last attempt, success
// and failure) and the hours it keeps to, each kept per backup in the user's settings.
// The scheduling loop (SchedulingLoop) reads them to start the runs.
//
// Owned by the central model and living on its thread.

#include "core/policy/BackupSchedule.hpp"
#include "core/policy/BackupWindow.hpp"

#include <QObject>

namespace tandrel::model {

class ProtectionModel;

class Timing final : public QObject {
    Q_OBJECT
public:
    // Reads the open backup's ID and the settings through `model`, which owns this object.
    explicit Timing(const ProtectionModel& model);

    const BackupSchedule& schedule() const { return schedule_; }
    // Stores and saves the schedule, also when it is unchanged; tells observers only
    // of a change.
    void setSchedule(BackupSchedule schedule);
    const BackupWindow& window() const { return window_; }
    // Stores and saves the window, as setSchedule does.
    void setWindow(BackupWindow window);

    // ---- Per-backup settings records (keys end in the open backup's repository ID) ----
    // Only with an open backup's ID; an encoding failure stores nothing.
    void saveSchedule();
    void saveWindow();
    // A stored record that decodes replaces the value without telling observers and
    // is saved again; one that is absent or does not decode leaves the value alone.
    // loadSchedule tells whether the record it loaded was kept with the place open now,
    // so that the backups it counts were made there.
    bool loadSchedule();
    void loadWindow();
    // Back to the daily schedule without telling observers, so that a backup opened next
    // starts from its own stored record, never from the last one's.
    void forgetSchedule();
    // Tells observers of both values once a backup has been opened: the loads above are
    // silent, and a view built before the opening would otherwise keep showing the
    // values it was built with while the scheduling loop follows the loaded ones.
    void announceOpened();

Q_SIGNALS:
    void scheduleChanged();
    void windowChanged();

private:
    const ProtectionModel& model_;
    BackupSchedule schedule_{BackupFrequency::daily, std::nullopt, std::nullopt, std::nullopt};
    BackupWindow window_{22, 7, false};
};

}  // namespace tandrel::model
