#pragma once
// The settings window's Backups tab: how often the open backup runs on its own,
// whether Tandrel opens at login so those runs happen without the window, and the
// hours outside which scheduled backups wait. Every change is saved at once; the
// scheduling loop uses it on its next wake-up.

#include "core/policy/BackupWindow.hpp"
#include "core/policy/LaunchAtLoginState.hpp"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class NeedsOpenBackup;
class Sentence;

class BackupsTab final : public QWidget {
    Q_OBJECT
public:
    // Writes (true) or removes (false) the login item and returns the state that
    // results; empty means the desktop's own autostart entry.
    using SetLaunchAtLogin = std::function<LaunchAtLoginState(bool open)>;

    BackupsTab(model::ProtectionModel& model, SetLaunchAtLogin setLaunchAtLogin = {},
               QWidget* parent = nullptr);

    NeedsOpenBackup& content() { return *wrapper_; }

Q_SIGNALS:
    void mainWindowRequested();

private:
    void refresh();
    void chooseFrequency(int index);
    void flipLaunchAtLogin(bool open);
    void changeWindow(const std::function<void(BackupWindow&)>& change);
    bool canOfferLaunchAtLogin() const;

    model::ProtectionModel& model_;
    SetLaunchAtLogin setLaunchAtLogin_;
    NeedsOpenBackup* wrapper_;
    QComboBox* frequency_;
    QWidget* loginRow_;
    QCheckBox* login_;
    QWidget* windowRow_;
    QCheckBox* window_;
    QWidget* fromRow_;
    QComboBox* from_;
    QWidget* untilRow_;
    QComboBox* until_;
    Sentence* footer_;
};

}  // namespace tandrel::views
