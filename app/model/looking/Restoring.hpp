#pragma once
// Putting a backup, or the part of it the user ticked, back on disk: always into a new
// dated folder inside the parent the user chose, never into a folder that exists. The
// selection to restore, the sentence of a refused restore and the account of the last
// restore are kept here.
//
// Lives on the model's thread and belongs to the model, whose open backup, selected
// folders, phase and clock it reads; the restore itself runs as one of the model's
// errands and hands its account back through the model's gate.

#include "app/model/central/Errands.hpp"
#include "app/model/central/GuiGate.hpp"
#include "app/model/central/ModelRecords.hpp"
#include "app/model/central/TrackedField.hpp"
#include "core/model/DeletedFileSearch.hpp"
#include "core/model/Identifiers.hpp"
#include "core/model/RestoreSelection.hpp"
#include "core/util/Date.hpp"
#include "restore/RestoreCoordinator.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::model {

class ProtectionModel;

class Restoring final : public QObject {
    Q_OBJECT
public:
    // `model` owns this object; it, the errands and the gate must outlive it.
    Restoring(ProtectionModel& model, Errands& errands, GuiGate& gate, QObject* parent = nullptr);

    TANDREL_ALWAYS_TRACKED(std::optional<RestoreOutcome>, restoreOutcome, setRestoreOutcome,
                           std::nullopt)
    TANDREL_TRACKED(RestoreSelection, restoreSelection, setRestoreSelection, {})
    TANDREL_TRACKED(std::optional<std::string>, restoreRefusal, setRestoreRefusal, std::nullopt)

public:
    // Restores restoreSelection of the backup into a new dated folder inside `parent`.
    void restore(const SnapshotID& snapshot, const std::string& parent);
    // Restores one found file from the newest backup that still holds it.
    void restore(const DeletedFileSearch::Match& match, const std::string& parent);
    // Whether the newest backup can be trusted as the one to restore by default.
    bool newestBackupLooksHealthy() const;
    // Why `parent` may not receive a restore; nothing when it may.
    std::optional<std::string> refusalForRestoring(const std::string& parent) const;
    // A new folder "Tandrel Restore <stamp>" inside `parent`, numbered " (2)" up to
    // " (100)" when taken; throws when none could be made.
    static std::string freshRestoreFolder(const std::string& parent, Date now);
    // Where each folder of a backup came from: the name it is restored under, and the
    // place it was backed up from.
    using RootOrigins = std::vector<std::pair<std::string, std::string>>;
    // Names beside each restored folder of `folder` the place it was backed up from, in
    // a note kept in the folder; the next step that points at the note, nothing when no
    // folder of `origins` was restored there or the note could not be written.
    static std::optional<std::string> noteWhereRootsCameFrom(const std::string& folder,
                                                             const RootOrigins& origins);
    // The account of a finished restore.
    static RestoreOutcome describeRestore(const RestoreCoordinator::Result& result,
                                          const std::string& folder, Date takenFrom);

Q_SIGNALS:
    void restoreOutcomeChanged();
    void restoreSelectionChanged();
    void restoreRefusalChanged();

private:
    ProtectionModel& model_;
    Errands& errands_;
    GuiGate& gate_;
};

}  // namespace tandrel::model
