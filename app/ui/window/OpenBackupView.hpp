#pragma once
// The open backup's split view: the sidebar (the backup's overview and history, its
// copy locations, getting files back, and a footer that adds a copy location or a
// protected folder) beside the detail column, which draws the selected pane through
// the routing table of PaneRoutes, under a bar with "Find a File".

#include "app/platform/FileDialogs.hpp"
#include "app/ui/window/Pane.hpp"
#include "app/ui/window/PaneRoutes.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class BackUpBar;
class PaneBody;
class WindowState;

// One copy location as the sidebar lists it.
struct SidebarLocation {
    UUID id;
    std::string path;
    std::string sentence;
    // The primary location, or a copy that holds everything: not asking for attention.
    bool settled = false;
};
std::vector<SidebarLocation> sidebarLocations(model::ProtectionModel& model);

class OpenBackupView final : public QWidget {
    Q_OBJECT
public:
    OpenBackupView(model::ProtectionModel& model, WindowState& state,
                   const qtplatform::FileDialogs& dialogs, QWidget* parent = nullptr);

    // The footer's two actions: a folder panel for a new copy location, and one for
    // more protected folders.
    void addLocation();
    void addSource();

    // The pane drawn now.
    PaneBody* detail() const { return detail_; }
    // The overview's back-up bar while the overview shows; nothing otherwise.
    BackUpBar* backUpBar() const;
    QTreeWidget* sidebarList() const { return list_; }

Q_SIGNALS:
    // A folder was chosen to keep another copy in; the copy locations add it.
    void locationChosen(const QString& path);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void fillSidebar();
    // Gives each location row the height its wrapped sentence needs at the list's width.
    void fitLocationRows();
    void selectInSidebar();
    void showSelection();

    model::ProtectionModel& model_;
    WindowState& state_;
    const qtplatform::FileDialogs& dialogs_;
    PaneContext context_;
    QTreeWidget* list_;
    // The bar's "Find a File", hidden where the pane offers its own.
    QToolButton* findButton_ = nullptr;
    QVBoxLayout* detailColumn_;
    PaneBody* detail_ = nullptr;
    std::optional<Pane::Kind> shownKind_;
    bool selecting_ = false;
};

}  // namespace tandrel::views
