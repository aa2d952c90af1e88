/*
 * Holds the tabs and the lock screen as two pages of one stack and shows the page that fits the
 * state of the application lock. Locking only swaps the page, so the tabs live on underneath and
 * the chosen one is still current after unlocking. An unlock request goes to the model, and the
 * change of state comes back as a signal that leads to refresh. Wishes for the main window are
 * passed on from the tabs as this window's own signal.
 */
#include "app/ui/settings/SettingsWindow.hpp"

#include "app/ui/settings/OldVersionsTab.hpp"
#include "app/ui/settings/PrivacyTab.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/LockedView.hpp"

#include <QApplication>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tandrel::shell {

SettingsWindow::SettingsWindow(model::ProtectionModel& model, QWidget* parent, Tab tab,
                               views::BackupsTab::SetLaunchAtLogin setLaunchAtLogin)
    : QDialog(parent),
      model_(model),
      pages_(new QStackedWidget(this)),
      tabs_(new QTabWidget(this)),
      locked_(new LockedView(this)),
      privacy_(new views::PrivacyTab(model, tabs_)) {
    setWindowTitle(views::fixedText("Tandrel Settings"));
    setObjectName(QStringLiteral("settingsWindow"));
    // The application's accent is the tint of selections and focus here.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, ui::Style::accent());
    tinted.setColor(QPalette::HighlightedText, ui::Style::onAccent());
    setPalette(tinted);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    auto* backups = new views::BackupsTab(model, std::move(setLaunchAtLogin), tabs_);
    auto* oldVersions = new views::OldVersionsTab(model, tabs_);
    const QColor tint = palette().color(QPalette::WindowText);
    // The tabs must be added in the order of the Tab enum, since tab() and setTab() cast between
    // its values and the index: Old Versions is added second and has index 1.
    tabs_->addTab(backups, views::Symbols::icon("clock.arrow.circlepath", tint),
                  views::fixedText("Backups"));
    tabs_->addTab(oldVersions, views::Symbols::icon("clock", tint),
                  views::fixedText("Old Versions"));
    tabs_->addTab(privacy_, views::Symbols::icon("lock", tint), views::fixedText("Privacy"));
    // Only now, after the tabs exist; selecting an index in an empty tab widget does nothing.
    setTab(tab);
    pages_->addWidget(tabs_);
    pages_->addWidget(locked_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);
    setFixedSize(width, height);

    connect(backups, &views::BackupsTab::mainWindowRequested, this,
            &SettingsWindow::mainWindowRequested);
    connect(oldVersions, &views::OldVersionsTab::mainWindowRequested, this,
            &SettingsWindow::mainWindowRequested);
    // The zero timer lets the lock screen's signal handler return before unlocking starts. With
    // the model as its context, the call is dropped if the model is gone by then.
    connect(locked_, &LockedView::unlockRequested, this,
            [this] { QTimer::singleShot(0, &model_, [this] { model_.appLock().unlock(); }); });
    connect(&model_.appLock(), &model::AppLock::stateChanged, this, &SettingsWindow::refresh);
    connect(&model_.appLock(), &model::AppLock::refusalChanged, this, &SettingsWindow::refresh);
    refresh();
}

bool SettingsWindow::showsLockedView() const {
    return pages_->currentWidget() == locked_;
}

SettingsWindow::Tab SettingsWindow::tab() const {
    return static_cast<Tab>(tabs_->currentIndex());
}

void SettingsWindow::setTab(Tab tab) {
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

QCheckBox* SettingsWindow::lockSwitch() const {
    return privacy_->lockSwitch();
}

// Runs for a change of state and for a change of refusal, and sets both the page and the message
// each time, so the order of the two signals does not matter.
void SettingsWindow::refresh() {
    const bool locked = model_.appLock().state() == model::AppLock::State::locked;
    pages_->setCurrentWidget(locked ? static_cast<QWidget*>(locked_) : tabs_);
    // Without a refusal an empty text is passed, which clears the message of an earlier attempt.
    locked_->setRefusal(model_.appLock().refusal()
                            ? QString::fromStdString(*model_.appLock().refusal())
                            : QString());
}

}  // namespace tandrel::shell
