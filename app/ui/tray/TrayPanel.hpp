#pragma once
// The tray item's panel: a frameless popup under the tray icon that says at a glance
// whether the backups are in order, what needs attention, starts a backup and opens
// the main window. It is the application's only face while it runs hidden after a
// login, and stays usable while the main window is locked.

#include "app/model/central/ProtectionModel.hpp"
#include "core/wording/MenuBarSummary.hpp"

#include <QFrame>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace tandrel::shell {

// What the panel shows, read from the model.
struct TrayPanelState {
    MenuBarSummary::Summary summary;
    bool backupOpen = false;  // the phase is open: status line and "Back Up Now" show
    std::string statusLine;
    bool statusIsWarning = false;
    bool canBackUp = false;
    bool openIsProminent = false;  // the summary needs attention

    static TrayPanelState of(const model::ProtectionModel& model);
    friend bool operator==(const TrayPanelState&, const TrayPanelState&) = default;
};

class TrayPanel final : public QFrame {
    Q_OBJECT
public:
    static constexpr int width = 260;

    explicit TrayPanel(model::ProtectionModel& model, QWidget* parent = nullptr);

    const TrayPanelState& state() const { return state_; }
    // Reads the model again and redraws.
    void refresh();
    // Opens under (or above) the point, kept on the screen.
    void popUpAt(const QPoint& anchor);

    QPushButton* backUpButton() const { return backUp_; }
    QPushButton* openButton() const { return open_; }

Q_SIGNALS:
    void backUpRequested();
    void openRequested();

private:
    model::ProtectionModel& model_;
    TrayPanelState state_;
    QLabel* icon_;
    QLabel* line_;
    QLabel* status_;
    QFrame* divider_;
    QPushButton* backUp_;
    QPushButton* open_;
};

// The colour the summary's icon is drawn in.
QColor summaryColour(MenuBarSummary::Icon icon, const QPalette& palette);

}  // namespace tandrel::shell
