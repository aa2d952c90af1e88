/*
 * Puts the lock, update and login switches on one page of a stack and the locked screen on the
 * other. Clicking the lock or login switch asks for the change first, then refresh() copies the
 * resulting state back into the widgets, so a refused change shows as the tick going back. The
 * same refresh() runs on the lock's and the model's change signals, which keeps the window right
 * when the state changes elsewhere.
 */
#include "Apps/TandrelMac/shell/SettingsWindow.hpp"

#include "Apps/TandrelMac/model/Updater.hpp"
#include "Apps/TandrelMac/qtplatform/LaunchAtLogin.hpp"
#include "Apps/TandrelMac/shell/LockedView.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tandrel::shell {

// The switches and labels are created with settings_ as their parent, so settings_ has to be
// declared, and thus initialised, before them.
SettingsWindow::SettingsWindow(model::ProtectionModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      pages_(new QStackedWidget(this)),
      settings_(new QWidget(this)),
      locked_(new LockedView(this)),
      lock_(new QCheckBox(QString::fromStdString(localized("Lock Tandrel when you switch away")),
                          settings_)),
      lockProblem_(new QLabel(settings_)),
      updates_(new QCheckBox(QString::fromStdString(localized("Check for updates automatically")),
                             settings_)),
      login_(new QCheckBox(QString::fromStdString(localized("Open Tandrel at login")), settings_)),
      loginUnavailable_(new QLabel(settings_)) {
    setWindowTitle(QString::fromStdString(localized("Tandrel Settings")));
    setObjectName(QStringLiteral("settingsWindow"));
    auto* column = new QVBoxLayout(settings_);
    column->setContentsMargins(20, 20, 20, 20);
    column->addWidget(lock_);
    lockProblem_->setWordWrap(true);
    column->addWidget(lockProblem_);
    column->addWidget(updates_);
    // The package manager brings updates: a switch of our own checks would promise what
    // nothing here does.
    updates_->hide();
    column->addWidget(login_);
    loginUnavailable_->setObjectName(QStringLiteral("loginUnavailable"));
    loginUnavailable_->setWordWrap(true);
    loginUnavailable_->setTextFormat(Qt::PlainText);
    column->addWidget(loginUnavailable_);
    column->addStretch(1);
    pages_->addWidget(settings_);
    pages_->addWidget(locked_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);
    setMinimumSize(420, 220);

    connect(lock_, &QCheckBox::toggled, this, &SettingsWindow::lockToggled);
    connect(updates_, &QCheckBox::toggled, this, [this](bool on) {
        // A failed store is dropped here because an exception must not escape from a slot into
        // Qt's event loop.
        try {
            model_.environment().defaults.set(model::Updater::automaticChecksKey, on);
        } catch (const std::exception&) {
        }
    });
    connect(login_, &QCheckBox::toggled, this, [this](bool on) {
        // set() returns the state that resulted, which may differ from `on`; the model keeps that
        // state and refresh() sets the tick from it.
        model_.setLaunchAtLogin(qtplatform::LaunchAtLogin::set(on));
        refresh();
    });
    // The unlock waits for a later turn of the event loop, so the locked screen's signal has
    // returned before the lock's state, and with it the shown page, can change.
    connect(locked_, &LockedView::unlockRequested, this,
            [this] { QTimer::singleShot(0, &model_, [this] { model_.appLock().unlock(); }); });
    connect(&model_.appLock(), &model::AppLock::stateChanged, this, &SettingsWindow::refresh);
    connect(&model_.appLock(), &model::AppLock::enabledChanged, this, &SettingsWindow::refresh);
    connect(&model_.appLock(), &model::AppLock::refusalChanged, this, &SettingsWindow::refresh);
    connect(&model_, &model::ProtectionModel::launchAtLoginChanged, this, &SettingsWindow::refresh);
    refresh();
}

bool SettingsWindow::showsLockedView() const {
    return pages_->currentWidget() == locked_;
}

// Runs only for a real toggle, since refresh() blocks the switch's signals. A failed turnOn()
// records the lock's availability as the problem to show; a successful turnOff() clears it; a
// failed turnOff() leaves it as it was. In each case refresh() then sets the tick from
// lock.enabled().
void SettingsWindow::lockToggled(bool on) {
    model::AppLock& lock = model_.appLock();
    if (on) {
        if (!lock.turnOn()) model_.setAppLockProblem(lock.availability());
    } else if (lock.turnOff()) {
        model_.setAppLockProblem(std::nullopt);
    }
    refresh();
}

void SettingsWindow::refresh() {
    model::AppLock& lock = model_.appLock();
    pages_->setCurrentWidget(
        lock.state() == model::AppLock::State::locked ? static_cast<QWidget*>(locked_) : settings_);
    locked_->setRefusal(lock.refusal() ? QString::fromStdString(*lock.refusal()) : QString());
    // setChecked() emits toggled when the value changes, which would send a mere display update
    // back through lockToggled() as if it were a click. The blocker lasts until the function
    // returns; the two further down do the same for their switches.
    const QSignalBlocker quiet(lock_);
    lock_->setChecked(lock.enabled());
    lockProblem_->setText(QString::fromStdString(model_.appLockProblem().value_or("")));
    lockProblem_->setVisible(model_.appLockProblem().has_value());
    const QSignalBlocker quietUpdates(updates_);
    updates_->setChecked(model_.updater().checksAutomatically());
    const QSignalBlocker quietLogin(login_);
    const LaunchAtLoginState& login = model_.launchAtLogin();
    login_->setChecked(login.kind() == LaunchAtLoginState::Kind::enabled);
    const bool unavailable = login.kind() == LaunchAtLoginState::Kind::unavailable;
    // An unavailable login state greys the switch out and shows its reason below; in other states
    // the label is hidden, so it takes no room in the layout.
    login_->setEnabled(!unavailable);
    login_->setToolTip(QString::fromStdString(login.reason()));
    // Said, not only hinted at in a tooltip.
    loginUnavailable_->setText(unavailable ? QString::fromStdString(login.reason()) : QString());
    loginUnavailable_->setVisible(unavailable);
}

}  // namespace tandrel::shell
