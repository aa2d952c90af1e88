#pragma once
// The running application around the model: the main window, the settings window, the
// tray item with its panel, the scheduling loop with the machine's readers, the
// application lock's password prompt, and the menu commands. At the start, at login too,
// it opens again the backup that was open, so that its schedule runs while nobody
// looks. Opened at login it starts with its windows hidden and the tray item alone; where
// the desktop has no tray, at start or by the time the main window closes, that window is
// the application's only face, and closing it quits.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/schedule/SchedulingLoop.hpp"

#include <QObject>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace tandrel::shell {

class MainWindow;
class SettingsWindow;
class TrayPanel;

struct ShellOptions {
    bool openedAtLogin = false;
    // Whether the backup left open at the last quit is opened again at the start.
    bool reopenRemembered = true;
    // The readers of the machine; the system's when not given.
    std::unique_ptr<model::PowerSource> power;
    std::unique_ptr<model::IdleSource> idle;
    std::unique_ptr<model::Authenticator> authenticator;
    // Where the widget record goes; the shared data folder when not given.
    std::optional<std::string> container = std::nullopt;
    bool useSharedContainer = true;
    // Whether the desktop has a tray now, asked at start and at each close of the main
    // window; and how the application ends when a close leaves no way back. The
    // system's when not given.
    std::function<bool()> trayAvailable;
    std::function<void()> quit;
};

class Shell final : public QObject {
    Q_OBJECT
public:
    Shell(model::ProtectionModel& model, ShellOptions options, QObject* parent = nullptr);
    ~Shell() override;

    // Brings the main window to the front (also after a hidden start at login).
    void showMainWindow();
    void showSettings();
    // "What to Send for Help": the main window with the diagnostics.
    void showHelp();

    MainWindow& mainWindow() { return *main_; }
    SettingsWindow& settingsWindow() { return *settings_; }
    TrayPanel& trayPanel() { return *panel_; }
    model::SchedulingLoop& loop() { return *loop_; }
    bool hasTrayItem() const { return tray_ != nullptr; }

private:
    void refreshTrayIcon();
    void applicationStateChanged(Qt::ApplicationState state);
    void phaseChanged();

    model::ProtectionModel& model_;
    std::unique_ptr<model::PowerSource> power_;
    std::unique_ptr<model::IdleSource> idle_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<TrayPanel> panel_;
    QSystemTrayIcon* tray_ = nullptr;
    // Goes before the readers it reads on a worker.
    std::unique_ptr<model::SchedulingLoop> loop_;
    model::Phase::Kind lastPhase_;
    bool startedChecks_ = false;
};

}  // namespace tandrel::shell
