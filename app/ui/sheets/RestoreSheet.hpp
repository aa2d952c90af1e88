#pragma once
// The sheet through which files come back: every version of the open backup, newest
// first, one of them chosen (steered away from a newest one that does not look
// healthy), everything in it or the files ticked in the browse sheet, and then the
// folder that receives a new dated folder. The restore itself is the model's; the
// sheet closes before it starts and shows nothing of its result.
//
// The list of versions scrolls only when it would not fit on the screen, so the
// restore button stays reachable with hundreds of versions.

#include "app/platform/FileDialogs.hpp"
#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
struct SnapshotRow;
}  // namespace tandrel::model

namespace tandrel::views {

class Sentence;

class RestoreSheet final : public QWidget {
    Q_OBJECT
public:
    // `dismiss` closes the sheet; the sheet calls it before a restore starts.
    RestoreSheet(model::ProtectionModel& model, qtplatform::FileDialogs dialogs,
                 std::function<void()> dismiss, QWidget* parent = nullptr);
    ~RestoreSheet() override;

    static constexpr int width = 520;

    const std::optional<SnapshotID>& chosen() const { return chosen_; }
    // Whether the browse sheet shows over this one.
    bool browsing() const { return browsing_; }
    // A row's action.
    void choose(const SnapshotID& version);
    // "Choose Folder and Restore...": asks for the parent folder, then closes the sheet
    // and starts the restore of the chosen version; a cancelled panel changes nothing.
    void start();

    // Each version's moment: the medium date and the medium time.
    static QString timestamp(Date date);
    static QString newestBackupWarning();
    // The version chosen when the sheet shows, from the versions newest first.
    static std::optional<SnapshotID> defaultSelection(
        const std::vector<model::SnapshotRow>& newestFirst, bool newestLooksHealthy);
    // The warning of the newest row when the model finds it unhealthy for a reason its
    // own notes do not show.
    static std::optional<QString> rowWarning(const model::SnapshotRow& version, bool isNewest,
                                             bool newestLooksHealthy);
    // What a row reads out: its parts joined by ". ".
    static QString accessibilityLabel(const model::SnapshotRow& version, bool isNewest,
                                      const std::optional<QString>& extra);

Q_SIGNALS:
    void browsingChanged();

private:
    void redraw();
    void redrawModeRow();
    void fitList();
    void setBrowsing(bool on);
    QWidget* list(const std::vector<model::SnapshotRow>& newestFirst);
    QWidget* modeRow();

    model::ProtectionModel& model_;
    qtplatform::FileDialogs dialogs_;
    std::function<void()> dismiss_;
    std::optional<SnapshotID> chosen_;
    bool browsing_ = false;
    QScrollArea* versions_;
    QWidget* warning_;
    QVBoxLayout* modeHolder_;
    QWidget* mode_ = nullptr;
    QPushButton* restore_;
    QDialog* browseSheet_ = nullptr;
};

}  // namespace tandrel::views
