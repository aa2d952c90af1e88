#pragma once
// The sheets the main window presents. Each is shown while one flag is true (the
// window's own, or the model's) and built afresh each time it is shown, with the model
// and a dismiss action that sets its flag false; closing the sheet by other means
// clears the flag too, and a flag turned false closes its sheet.
//
// sheetTable() is the one list of them: a sheet built elsewhere is plugged in by
// giving its entry a builder. Until then the entry shows the sheet's heading with a
// button that closes it.

#include "app/platform/FileDialogs.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

class QDialog;
class QWidget;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class WindowState;

// What a sheet is given.
struct SheetContext {
    model::ProtectionModel& model;
    WindowState& state;
    const qtplatform::FileDialogs& dialogs;
    // Closes the sheet by clearing the flag that presents it.
    std::function<void()> dismiss;
};

struct SheetEntry {
    // The sheet's name: the object name of its window.
    const char* name;
    // Whether it is shown now.
    std::function<bool(model::ProtectionModel&, const WindowState&)> presented;
    // Clears what presents it.
    std::function<void(model::ProtectionModel&, WindowState&)> dismiss;
    // The sheet's content.
    std::function<QWidget*(const SheetContext&)> build;
};

// In the order the window declares them.
const std::vector<SheetEntry>& sheetTable();

// Shows and closes the sheets of sheetTable() over `window` as their flags change. A
// sheet is a window-modal dialog of the visible window: one wanted while the window is
// hidden waits until it shows, then opens centred on it, raised and focused.
class SheetPresenter final : public QObject {
    Q_OBJECT
public:
    SheetPresenter(model::ProtectionModel& model, WindowState& state,
                   const qtplatform::FileDialogs& dialogs, QWidget* window);
    // Looks at every flag again.
    void refresh();
    // The sheet shown for the entry of that name; nothing when none is.
    QDialog* shown(std::string_view name) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog* present(std::size_t index);
    // Waits for the window to show; false when it shows already.
    bool waitForWindow();
    void centre(QDialog& sheet) const;

    model::ProtectionModel& model_;
    WindowState& state_;
    const qtplatform::FileDialogs& dialogs_;
    QWidget* window_;
    std::vector<QPointer<QDialog>> shown_;  // by the table's order
    QPointer<QWidget> watched_;             // the hidden window a sheet waits for
    bool refreshing_ = false;
};

}  // namespace tandrel::views
