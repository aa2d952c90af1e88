// Putting a backup, or the part of it the user ticked, back on disk. A restore never
// writes into a folder that exists: it makes a new dated folder inside the parent the
// user chose, after refusing parents that are unsafe (the backup itself, a folder being
// backed up, a system place, somewhere that cannot be written), as typed and as they
// really lead. The restore runs on a thread of its own; its account is kept for the
// user in a headline, problems and a next step.

#include "app/model/looking/Restoring.hpp"

#include "app/model/central/ModelDates.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "core/policy/LaunchAtLoginState.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/files/SystemCalls.hpp"
#include "repository/Repository.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tandrel::model {
namespace {

// Limits the lines for failures and for skipped items separately; what lies beyond becomes one
// counted line.
constexpr std::size_t linesShown = 5;
// Highest number tried for a dated folder, which allows 100 names, the unnumbered one included.
constexpr int lastNumber = 100;

}  // namespace

Restoring::Restoring(ProtectionModel& model, Errands& errands, GuiGate& gate, QObject* parent)
    : QObject(parent), model_(model), errands_(errands), gate_(gate) {}

// Returns the sentence to show, or nothing when the parent is acceptable. The parent and the
// repository path are standardized the same way, so that RestoreSafety gets both in one form; an
// empty string stands for no repository path.
std::optional<std::string> Restoring::refusalForRestoring(const std::string& parent) const {
    const std::string destination = BackupFolders::standardized(parent);
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& source : model_.sources().sources)
        sources.emplace_back(source.label, source.path);
    const bool writable = SystemCalls::checkAccess(destination.c_str(), W_OK) == 0;
    const auto refusal = RestoreSafety::check(
        destination,
        model_.repositoryPath().empty() ? std::string()
                                        : BackupFolders::standardized(model_.repositoryPath()),
        sources, writable);
    if (!refusal) return std::nullopt;
    return refusal->sentence();
}

// Finds a free name by making the folder rather than checking first, so nothing can take the name
// between a check and the creation. With the plain name and the one ending in "(2)" taken, the
// third attempt makes the one ending in "(3)".
std::string Restoring::freshRestoreFolder(const std::string& parent, Date now) {
    const std::string base = localized("Tandrel Restore %@", {folderStamp(now)});
    const std::string folder = BackupFolders::standardized(parent);
    for (int number = 1; number <= lastNumber; ++number) {
        const std::string name = number == 1 ? base : base + " (" + std::to_string(number) + ")";
        const std::string path = (std::filesystem::path(folder) / name).string();
        // Made right here, never its missing parents, and never an existing folder.
        const int error = SystemCalls::makeFolderAt(AT_FDCWD, path.c_str(), 0777);
        if (error == 0) return path;
        // Only a name taken already is worth another number.
        if (error != EEXIST) throw RestoreCoordinator::Error::restoreFolderNotMade(error);
    }
    throw RestoreCoordinator::Error::restoreFolderNotMade(EEXIST);
}

// Writes a text file into the restored folder that pairs each top folder with its former place,
// and returns the sentence pointing to it. Returns nothing when no origin landed or the file could
// not be written; the restore itself still counts.
std::optional<std::string> Restoring::noteWhereRootsCameFrom(const std::string& folder,
                                                             const RootOrigins& origins) {
    std::string lines;
    for (const auto& [name, from] : origins) {
        std::error_code error;
        // A partial restore may bring back only some roots, so just the folders that exist are
        // listed. With the error_code overload a failed lookup counts as absent instead of
        // throwing.
        if (!std::filesystem::is_directory(std::filesystem::path(folder) / name, error)) continue;
        lines += name + "  ←  " + from + "\n";
    }
    if (lines.empty()) return std::nullopt;
    const std::string note = localized("Where these came from.txt");
    const std::string text =
        localized(
            "Each folder here was backed up from the place named beside it. To put one "
            "back where it was, move what is inside it to that place.") +
        "\n\n" + lines;
    const auto path = std::filesystem::path(folder) / note;
    // A new file in the restore's own new folder: never one that is there already.
    const FileDescriptor noteFile =
        SystemCalls::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!noteFile.isOpen()) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (SystemCalls::writeAll(noteFile.get(), {bytes, text.size()}) != 0) return std::nullopt;
    return localized(
        "Each folder in it has the name of the folder it was backed up from, not its "
        "place: “%@” in it says where each one belongs.",
        {note});
}

// Turns the coordinator's counts and lists into what the user reads. It also looks into the folder
// itself, through settingsLanded, so it has to run after the restore has written there.
RestoreOutcome Restoring::describeRestore(const RestoreCoordinator::Result& result,
                                          const std::string& folder, Date takenFrom) {
    RestoreOutcome outcome;
    outcome.folder = folder;
    outcome.takenFrom = takenFrom;
    std::string headline = Phrasing::count(result.filesRestored, "file");
    if (result.directoriesRestored != 0)
        headline += ", " + Phrasing::count(result.directoriesRestored, "folder");
    if (result.symlinksRestored != 0)
        headline += ", " + Phrasing::count(result.symlinksRestored, "link");
    outcome.headline = localized("%@ put back", {headline});

    // With 7 failures, the first 5 get a line each and the check below adds one line for the
    // remaining 2.
    for (std::size_t i = 0; i < result.failures.size() && i < linesShown; ++i) {
        outcome.problems.push_back(localized("Could not put back %@: %@",
                                             {result.failures[i].path, result.failures[i].reason}));
    }
    if (result.failures.size() > linesShown) {
        outcome.problems.push_back(
            localized("%@ also could not be put back",
                      {Phrasing::count(result.failures.size() - linesShown, "other file")}));
    }
    for (std::size_t i = 0; i < result.skipped.size() && i < linesShown; ++i) {
        outcome.problems.push_back(
            localized("Skipped %@: %@", {result.skipped[i].path, result.skipped[i].reason}));
    }
    if (result.skipped.size() > linesShown) {
        const auto rest = result.skipped.size() - linesShown;
        outcome.problems.push_back(localized(
            "%@ %@ skipped", {Phrasing::count(rest, "other item"), Phrasing::wasWere(rest)}));
    }
    if (!result.unpreserved.empty()) {
        // A set, so an attribute lost on many files is named once, in sorted order.
        std::set<std::string> attributes;
        for (const auto& entry : result.unpreserved)
            attributes.insert(entry.attribute);
        std::string joined;
        for (const auto& attribute : attributes)
            joined += (joined.empty() ? "" : ", ") + attribute;
        outcome.problems.push_back(localized("Came back, but not exactly: %@", {joined}));
    }
    if (PreferencesAdvice::settingsLanded(folder, 3))
        outcome.nextSteps.push_back(PreferencesAdvice::afterRestore());
    // Unpreserved attributes do not count against this: those items came back, though not exactly.
    outcome.didEverythingCome = result.failures.empty() && result.skipped.empty();
    return outcome;
}

// Checks and gathers everything up front, then lets an errand make the folder, restore and write
// the note, and reports through the gate. The phase goes from restoring to open or failed; a
// refusal sets it to open, with the reason in the refusal.
void Restoring::restore(const SnapshotID& snapshot, const std::string& parent) {
    const auto repository = model_.repository();
    if (!repository) return;
    auto refusal = refusalForRestoring(parent);
    if (!refusal && restoreSelection_.isNothing())
        refusal = localized(
            "Nothing is chosen to restore. Tick what you want back, or choose Everything.");
    if (refusal) {
        setRestoreRefusal(std::move(refusal));
        model_.setPhase(Phase::open());
        return;
    }
    setRestoreRefusal(std::nullopt);
    model_.setPhase(Phase::restoring());
    setRestoreOutcome(std::nullopt);
    const Date now = model_.environment().clock.now();
    // Stays at now when the summary has no row for this snapshot; origins is then empty too and no
    // note is written.
    Date takenFrom = now;
    RootOrigins origins;
    for (const auto& row : model_.summary().snapshots) {
        if (row.id != snapshot) continue;
        takenFrom = row.createdAt;
        // A folder's name in the backup is its label in the selection it was backed up
        // with: the present one where it still holds the folder, else the one worked out
        // the same way.
        SourceSelection worked;
        for (const auto& path : row.sourcePaths) {
            worked.add(path);
            std::string name = worked.sources.empty() ? std::string() : worked.sources.back().label;
            for (const auto& source : model_.sources().sources)
                if (source.path == path) name = source.label;
            if (!name.empty()) origins.emplace_back(name, path);
        }
    }
    // A copy, because restoreSelection_ may have changed by the time the errand runs: the overload
    // below clears it right after calling this.
    const RestoreSelection selection = restoreSelection_;
    errands_.run([this, repository, snapshot, parent, now, takenFrom, selection, origins] {
        std::optional<RestoreOutcome> outcome;
        std::string failure;
        try {
            // Made before anything is restored; if it cannot be, the restore is not started and
            // the error becomes the failure sentence.
            const std::string folder = freshRestoreFolder(parent, now);
            const auto result =
                RestoreCoordinator().restore(snapshot, *repository, folder, selection);
            outcome = describeRestore(result, folder, takenFrom);
            if (auto step = noteWhereRootsCameFrom(folder, origins))
                outcome->nextSteps.insert(outcome->nextSteps.begin(), std::move(*step));
        } catch (...) {
            // Exceptions of any type end here, so that the phase does not stay at restoring.
            failure = RestoreCoordinator::sentence(std::current_exception());
        }
        gate_.call([&] {
            // outcome is set only once the coordinator has returned, so a restore that lists
            // problems still ends in the open phase.
            if (outcome) {
                setRestoreOutcome(std::move(outcome));
                model_.setPhase(Phase::open());
            } else {
                model_.setPhase(Phase::failed(failure));
            }
        });
    });
}

// Restores one deleted file from the backup it was last seen in, by lending the ordinary restore a
// selection of that single path. Earlier ticks are lost, also when the parent is refused; without
// such a backup nothing changes.
void Restoring::restore(const DeletedFileSearch::Match& match, const std::string& parent) {
    const auto newest = match.lastSeenIn();
    if (!newest) return;
    RestoreSelection selection;
    selection.add(match.path);
    setRestoreSelection(selection);
    restore(*newest, parent);
    // The restore took its selection when it started; the next one is the whole backup.
    setRestoreSelection({});
}

// Judges from what the model already holds. False when there is no backup, when the newest one
// carries unknown flags or a warning, or when damage or a suspected rollback is on record.
bool Restoring::newestBackupLooksHealthy() const {
    const auto& snapshots = model_.summary().snapshots;
    if (snapshots.empty()) return false;
    const auto& newest = snapshots.back();
    if (!newest.unknown().empty()) return false;
    const auto known = newest.known();
    // The empty check comes first, so severity is not asked about a backup without flags.
    if (!known.empty() && SnapshotFlags::severity(known) == FlagSeverity::warning) return false;
    return !model_.maintenance().damageFound() && !model_.rollbackSuspected();
}

}  // namespace tandrel::model
