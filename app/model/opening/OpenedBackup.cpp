// Taking an unlocked repository as the open backup, and reading its summary again.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "core/policy/UnreadableFiles.hpp"
#include "core/util/PathText.hpp"
#include "core/util/UTF8.hpp"
#include "repository/Repository.hpp"
#include "repository/browse/SnapshotBrowser.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>
#include <unordered_map>

namespace tandrel::model {
namespace {

// History names the first few items a backup could not read, and looks for them in at
// most this many folders of each such backup, so opening a large one stays quick.
constexpr std::size_t unreadableNamesShown = 3;
constexpr std::size_t unreadableSearchBudget = 2'000;

// `name` (a path below `folder`) as a path of its own.
std::string inside(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

ProtectionModel::Summary ProtectionModel::readSummary(Repository& repository,
                                                      const std::string& path) const {
    Summary summary;
    summary.path = path;
    const auto& config = repository.config();
    summary.repositoryID = Hex::encode(config.repositoryID);
    summary.formatVersion = config.formatVersion;
    summary.createdAt = config.createdAt;
    // Each version's root tree, to tell whether the next one holds anything else.
    std::unordered_map<SnapshotID, SnapshotRecord::Bytes> roots;
    for (const SnapshotID& id : repository.snapshotIDs()) {
        std::optional<SnapshotRecord> read;
        try {
            read = repository.snapshot(id);
        } catch (const DestinationError& error) {
            // Storage out of reach is no missing record.
            if (error.kind() == DestinationError::Kind::unavailable) throw;
        } catch (const StorageServiceFailure& error) {
            if (error.mayPass()) throw;
        } catch (const std::exception&) {
            // Missing or damaged: named, and the rest opens.
        }
        if (!read) {
            summary.unreadableRecords.push_back(id);
            continue;
        }
        const SnapshotRecord& record = *read;
        SnapshotRow row{SnapshotID(record.id), record.createdAt, 0, 0, 0, {}, {}, 0, {}};
        row.createdAt = record.createdAt;
        row.files = record.stats.files;
        row.bytesLogical = record.stats.bytesLogical;
        row.bytesNew = record.stats.bytesNew;
        for (const auto& source : record.sources)
            row.sourcePaths.push_back(UTF8::repairing(source.path));
        row.flags = record.flags;
        if (record.parent)
            if (const auto parent = roots.find(SnapshotID(*record.parent)); parent != roots.end())
                row.sameAsParent = parent->second == record.rootTree;
        roots.emplace(row.id, record.rootTree);
        row.ofThisComputer = std::ranges::all_of(record.deviceID, [](auto b) { return b == 0; }) ||
                             std::ranges::equal(record.deviceID, repository.deviceID().bytes());
        row.unreadable = record.stats.unreadableFiles;
        if (row.unreadable > 0) row.unreadableNames = unreadableNamesOf(repository, row.id);
        if (row.unreadable > 0) row.unreadableItems = record.unreadableItems();
        summary.snapshots.push_back(std::move(row));
    }
    summary.blobCount = repository.blobCount();
    return summary;
}

std::vector<std::string> ProtectionModel::unreadableNamesOf(Repository& repository,
                                                            const SnapshotID& id) const {
    {
        const std::lock_guard lock(unreadableNamesMutex_);
        if (const auto found = unreadableNames_.find(id); found != unreadableNames_.end())
            return found->second;
    }
    // History names a few; a name that cannot be found leaves the count alone, and is
    // looked for again next time.
    try {
        std::vector<std::string> names =
            SnapshotBrowser(repository)
                .unreadable(id, unreadableNamesShown, unreadableSearchBudget);
        const std::lock_guard lock(unreadableNamesMutex_);
        unreadableNames_.emplace(id, names);
        return names;
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> ProtectionModel::unreadableInNewest() const {
    const auto& snapshots = summary_.snapshots;
    if (snapshots.empty() || snapshots.back().unreadable == 0) return std::nullopt;
    const SnapshotRow& newest = snapshots.back();
    // What the backup kept of them says what was said right after it ran.
    if (newest.unreadableItems)
        return UnreadableFiles::sentence(*newest.unreadableItems, newest.unreadable);
    // A backup made before that was kept: names are kept below the backed-up folder, or,
    // where it read several, below the folder's label, without why.
    std::vector<UnreadableFiles::Item> items;
    for (const std::string& name : newest.unreadableNames) {
        std::string path = name;
        if (newest.sourcePaths.size() == 1) {
            path = inside(newest.sourcePaths.front(), name);
        } else {
            const auto slash = name.find('/');
            const std::string label = name.substr(0, slash);
            // The folder under that label now, else the one of that name it read then.
            std::optional<std::string> folder;
            for (const auto& source : sources_.sources)
                if (source.label == label) folder = source.path;
            for (const auto& read : newest.sourcePaths)
                if (!folder && PathText::lastPathComponent(read) == label) folder = read;
            if (folder)
                path =
                    slash == std::string::npos ? *folder : inside(*folder, name.substr(slash + 1));
        }
        items.push_back({std::move(path), UnreadableFiles::Cause::other, {}});
    }
    return UnreadableFiles::sentence(items, newest.unreadable);
}

void ProtectionModel::takeSummary(Summary summary) {
    setSummary(std::move(summary));
    BackupSchedule adopted = timing_->schedule();
    adopted.adopt(newestBackup());
    timing_->setSchedule(std::move(adopted));
    // A new version (this computer's or another's) or a removal changes what the backup
    // takes on its location: measured again off this thread, as it lists every piece.
    errands_.run([this] {
        try {
            measureFootprint();
        } catch (const ModelGone&) {
        }
    });
}

void ProtectionModel::useRepository(std::shared_ptr<Repository> repository, std::string path) {
    Summary summary = readSummary(*repository, path);
    gate_.call([&] {
        repository_ = std::move(repository);
        setRepositoryPath(path);
        openPlace_ = BackupFolders::standardized(path);
        openOnServer_ = false;
        setLocationOfAnotherAccount(BackupFolders::unwritableOfAnotherAccount(path));
        summary_.repositoryID = summary.repositoryID;
        // Each backup starts from its own stored records, never from the last one's.
        timing_->forgetSchedule();
        const bool keptHere = timing_->loadSchedule();
        timing_->loadWindow();
        takeOpenedSummary(std::move(summary), keptHere);
        timing_->announceOpened();
        loadSources();
        keysConcern_->recallWaitingRemovals();
        setPhase(Phase::open());
    });
}

}  // namespace tandrel::model
