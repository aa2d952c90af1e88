#pragma once
// The settings window: three tabs, Backups and Old Versions for the open backup and
// Privacy for the application. While the application lock holds, it is covered by the
// locked screen just as the main window is, so nobody at the keyboard can switch the
// lock off from here.

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/settings/BackupsTab.hpp"

#include <QDialog>

class QCheckBox;
class QStackedWidget;
class QTabWidget;

namespace tandrel::views {
class OldVersionsTab;
class PrivacyTab;
}  // namespace tandrel::views

namespace tandrel::shell {

class LockedView;

class SettingsWindow final : public QDialog {
    Q_OBJECT
public:
    enum class Tab { backups, oldVersions, privacy };

    // The window's fixed size.
    static constexpr int width = 520;
    static constexpr int height = 340;

    explicit SettingsWindow(model::ProtectionModel& model, QWidget* parent = nullptr,
                            Tab tab = Tab::backups,
                            views::BackupsTab::SetLaunchAtLogin setLaunchAtLogin = {});

    bool showsLockedView() const;
    Tab tab() const;
    void setTab(Tab tab);
    QCheckBox* lockSwitch() const;

Q_SIGNALS:
    // "Show Your Backups": the main window is wanted in front.
    void mainWindowRequested();

private:
    void refresh();

    model::ProtectionModel& model_;
    QStackedWidget* pages_;
    QTabWidget* tabs_;
    LockedView* locked_;
    views::PrivacyTab* privacy_;
};

}  // namespace tandrel::shell
