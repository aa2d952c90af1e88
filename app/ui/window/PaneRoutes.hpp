#pragma once
// Which view draws each pane of an open backup. paneBuilder() is the one table: a pane
// built elsewhere is plugged in by giving its kind a builder there. A pane not built
// yet shows its heading only.

#include "app/platform/FileDialogs.hpp"
#include "app/ui/window/Pane.hpp"

#include <QString>

#include <functional>

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class PaneBody;
class WindowState;

// What a pane is given: the model, the window's own state (its sheet flags and the
// selection), the panels, and the two actions of the sidebar's footer.
struct PaneContext {
    model::ProtectionModel& model;
    WindowState& state;
    const qtplatform::FileDialogs& dialogs;
    std::function<void()> addLocation;
    std::function<void()> addSource;
};

// Draws the pane frame for a selection: its sections and its primary view.
using PaneBuilder = std::function<PaneBody*(const PaneContext&, const Pane&)>;

PaneBuilder paneBuilder(Pane::Kind kind);

// A pane that shows its heading and nothing else.
PaneBody* headingOnlyPane(const QString& heading);

}  // namespace tandrel::views
