#pragma once
// The pane "History" of an open backup: every backup, newest first, each with its
// moment, what it added, its file count and its notes, under a symbol tinted by how
// the backup fared; the button that compares the newest backup with the one before
// it; and the card "This backup" of facts about the open repository. The pane keeps
// nothing of its own: it is drawn again when the model's summary or footprint change.

#include "core/model/Snapshot.hpp"

#include <QColor>
#include <QWidget>

#include <string_view>

class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
struct SnapshotRow;
}  // namespace tandrel::model

namespace tandrel::views {

class RedrawnColumn;
class WindowState;

class HistoryPane final : public QWidget {
    Q_OBJECT
public:
    // The compare button sets the window's `showingComparison` in `state` once the
    // model has compared.
    HistoryPane(model::ProtectionModel& model, WindowState& state, QWidget* parent = nullptr);

    // How a backup fared: its highest known flag severity (informational without
    // flags), and whether it is damaged (a flag this version does not know, or a
    // warning).
    static FlagSeverity severity(const model::SnapshotRow& snapshot);
    static bool isDamaged(const model::SnapshotRow& snapshot);
    // The row's symbol and its tint.
    static std::string_view symbol(bool damaged, FlagSeverity severity);
    static QColor tint(bool damaged, FlagSeverity severity);

    // Compares the newest backup with the one before it, then asks for the sheet.
    void compareLastTwo();

private:
    void draw(QVBoxLayout* column);
    QWidget* history();
    QWidget* details();

    model::ProtectionModel& model_;
    WindowState& state_;
    RedrawnColumn* parts_;
};

}  // namespace tandrel::views
