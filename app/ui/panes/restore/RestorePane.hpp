#pragma once
// The pane "Get Files Back" of an open backup. From the top: the restore section
// (the heading "Get files back" with the three ways of getting files back, the
// sentence of a refused restore and the account of the last restore), the card "What
// you can get back" about the newest backup, and the card "Which one you want" that
// explains the three ways. The first two show only once the backup holds a backup.
// The pane keeps nothing of its own: every part is drawn again when the model's
// backups, refusal or outcome change.

#include "core/model/SourceSelection.hpp"
#include "core/util/Date.hpp"

#include <QString>
#include <QWidget>

class QPushButton;

#include <functional>
#include <string>
#include <vector>

namespace tandrel::model {
class ProtectionModel;
struct SnapshotRow;
}  // namespace tandrel::model

namespace tandrel::views {

class WindowState;

class RestorePane final : public QWidget {
    Q_OBJECT
public:
    // The buttons set the window's sheet flags in `state`; `reveal` shows a folder
    // selected in the file manager.
    RestorePane(model::ProtectionModel& model, WindowState& state,
                std::function<void(const QString&)> reveal, QWidget* parent = nullptr);

    // The facts of "What you can get back", for backups listed oldest first (at least
    // one): the newest backup's files and moment, how many versions reach how far
    // back, and the protected folders by name (empty when the newest names none).
    static QString newestBackupFact(const model::SnapshotRow& newest);
    static QString versionsFact(const std::vector<model::SnapshotRow>& snapshots);
    // A folder still chosen shows under its name in the list ("App data"), others
    // under their own.
    static QString foldersFact(const model::SnapshotRow& newest,
                               const SourceSelection& chosen = {});

private:
    void redraw();
    QWidget* restoreSection();
    std::vector<QPushButton*> restoreButtons();
    QWidget* outcomeCard();
    QWidget* whatIsThere();

    model::ProtectionModel& model_;
    WindowState& state_;
    std::function<void(const QString&)> reveal_;
    QWidget* parts_;
};

}  // namespace tandrel::views
