#include "app/shell/Shell.hpp"

#include "app/model/status/ModelStatus.hpp"
#include "app/platform/IdleReader.hpp"
#include "app/platform/LaunchAtLogin.hpp"
#include "app/platform/PamAuthenticator.hpp"
#include "app/platform/PowerReader.hpp"
#include "app/shell/PasswordDialog.hpp"
#include "app/shell/QuitOnClose.hpp"
#include "app/ui/settings/SettingsWindow.hpp"
#include "app/ui/status/StatusSignals.hpp"
#include "app/ui/tray/TrayPanel.hpp"
#include "app/ui/widgets/SymbolIcon.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>

namespace tandrel::shell {

Shell::Shell(model::ProtectionModel& model, ShellOptions options, QObject* parent)
    : QObject(parent),
      model_(model),
      power_(std::move(options.power)),
      idle_(std::move(options.idle)),
      lastPhase_(model.phase().kind()) {
    if (!power_) power_ = std::make_unique<qtplatform::PowerReader>();
    if (!idle_) idle_ = std::make_unique<qtplatform::IdleReader>(model.environment().clock);
    // Known from the start, so the settings never offer what this build cannot do.
    model_.setLaunchAtLogin(qtplatform::LaunchAtLogin::state());
    main_ = std::make_unique<MainWindow>(model_);
    settings_ = std::make_unique<SettingsWindow>(model_);
    panel_ = std::make_unique<TrayPanel>(model_);
    if (options.authenticator) {
        model_.appLock().setAuthenticator(std::move(options.authenticator));
    } else {
        model_.appLock().setAuthenticator(std::make_unique<qtplatform::PamAuthenticator>(
            qtplatform::PamAuthenticator::serviceName, qtplatform::PamAuthenticator::currentUser(),
            [this](const std::string& message, const std::string& reason) {
                return PasswordDialog::ask(main_.get(), message, reason);
            }));
    }
    const auto container = options.container            ? options.container
                           : options.useSharedContainer ? model::ModelStatus::sharedContainer()
                                                        : std::nullopt;
    loop_ = std::make_unique<model::SchedulingLoop>(model_, *power_, *idle_,
                                                    model::SchedulingActions{}, container);

    connect(main_.get(), &MainWindow::settingsRequested, this, &Shell::showSettings);
    connect(settings_.get(), &SettingsWindow::mainWindowRequested, this, &Shell::showMainWindow);
    connect(main_.get(), &MainWindow::helpRequested, this, &Shell::showHelp);
    connect(main_.get(), &MainWindow::quitRequested, qApp, &QApplication::quit);
    connect(panel_.get(), &TrayPanel::openRequested, this, &Shell::showMainWindow);
    connect(panel_.get(), &TrayPanel::backUpRequested, loop_.get(),
            &model::SchedulingLoop::startBackup);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &Shell::applicationStateChanged);
    connect(&model_, &model::ProtectionModel::phaseChanged, this, &Shell::phaseChanged);

    const std::function<bool()> trayAvailable = options.trayAvailable ? options.trayAvailable : [] {
        return QSystemTrayIcon::isSystemTrayAvailable();
    };
    // Made whether or not a tray host is there yet: at login the panel may come up after
    // Tandrel, and the item docks in it once it does.
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this] {
        const QRect where = tray_->geometry();
        panel_->popUpAt(where.isValid() ? where.bottomLeft() : QCursor::pos());
    });
    onStatusChange(model_, this, [this] { refreshTrayIcon(); });
    refreshTrayIcon();
    tray_->show();
    // Without a tray there is no other way back to a hidden window: it is shown, and
    // closing it quits. The tray's host may also go away while Tandrel runs, so that is
    // asked again at each close.
    std::function<void()> quit =
        options.quit ? std::move(options.quit) : [] { QApplication::quit(); };
    new QuitOnClose(model_, *main_, &QuitOnClose::askToStop, std::move(quit), this,
                    [trayAvailable] { return !trayAvailable(); });
    if (!options.openedAtLogin || !trayAvailable()) showMainWindow();
    // "Backups run while Tandrel is open": so they do from the start, without a click.
    if (options.reopenRemembered) {
        model_.reopenAtStart();
        if (model_.waitingToReopen() && !loop_->isRunning()) loop_->start();
    }
    // What an earlier Forget left in the keyring goes now, or, while the keyring is locked
    // or does not answer, at a later pass of the schedule.
    connect(&model_, &model::ProtectionModel::forgottenKeysWaitingChanged, this, [this] {
        if (model_.forgottenKeysWaiting() && !loop_->isRunning()) loop_->start();
    });
    model_.removeForgottenKeys();
}

Shell::~Shell() = default;

void Shell::refreshTrayIcon() {
    const MenuBarSummary::Summary summary = model::ModelStatus::menuBar(model_);
    tray_->setIcon(SymbolIcon::icon(MenuBarSummary::symbol(summary.icon),
                                    summaryColour(summary.icon, qApp->palette())));
    tray_->setToolTip(QString::fromStdString(summary.line));
}

void Shell::showMainWindow() {
    main_->showInFront();
    if (startedChecks_) return;
    // The first showing starts the update checks, then restores the lock.
    startedChecks_ = true;
    model_.startUpdateChecks();
    model_.appLock().restore();
}

void Shell::showSettings() {
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void Shell::showHelp() {
    showMainWindow();
    model_.setShowingDiagnostics(true);
}

void Shell::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) model_.appLock().applicationDeactivated();
}

void Shell::phaseChanged() {
    const auto now = model_.phase().kind();
    // Each newly opened (or created) backup gets a loop of its own.
    if (now == model::Phase::Kind::open &&
        (lastPhase_ == model::Phase::Kind::opening || lastPhase_ == model::Phase::Kind::creating ||
         !loop_->isRunning()))
        loop_->start();
    lastPhase_ = now;
}

}  // namespace tandrel::shell
