#pragma once
// The settings window: the application lock, background update checks and opening at
// login. While the application lock holds, it is covered by the locked screen just as
// the main window is, so nobody at the keyboard can switch the lock off from here.

#include "Apps/TandrelMac/model/ProtectionModel.hpp"

#include <QDialog>

class QCheckBox;
class QLabel;
class QStackedWidget;

namespace tandrel::shell {

class LockedView;

class SettingsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit SettingsWindow(model::ProtectionModel& model, QWidget* parent = nullptr);

    bool showsLockedView() const;
    QCheckBox* lockSwitch() const { return lock_; }

private:
    void refresh();
    void lockToggled(bool on);

    model::ProtectionModel& model_;
    QStackedWidget* pages_;
    QWidget* settings_;
    LockedView* locked_;
    QCheckBox* lock_;
    QLabel* lockProblem_;
    QCheckBox* updates_;
    QCheckBox* login_;
    QLabel* loginUnavailable_;  // why opening at login cannot be switched on
};

}  // namespace tandrel::shell
