#include "engine/BackupCoordinator.hpp"

#include "engine/ContentPipeline.hpp"

#include "core/model/RestoreLimits.hpp"
#include "core/model/SparseLayout.hpp"
#include "core/util/UTF8.hpp"
#include "core/wording/Phrasing.hpp"
#include "engine/ParentIndex.hpp"
#include "engine/TreeBuilder.hpp"
#include "engine/UnreadableItem.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/DirectoryScanner.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "platform/files/HomeFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <set>

namespace tandrel {

namespace {

using Path = TreeBuilder::Path;
using EntryType = TreeObject::EntryType;

std::string text(std::string_view bytes) {
    return UTF8::repairing({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

bool lies(const Path& path, const Path& within) {
    return path.size() >= within.size() && std::equal(within.begin(), within.end(), path.begin());
}

// The path the person knows an item by: below the root as they named it, whatever
// it is read from.
std::string knownPath(const std::string& root, const DirectoryScanner::RelativePath& relative) {
    std::string path = root;
    for (const std::string& name : relative) {
        if (!path.ends_with('/')) path += '/';
        path += name;
    }
    return path;
}

std::optional<EntryType> specialType(FileMetadata::FileType type) {
    switch (type) {
        case FileMetadata::FileType::fifo:
            return EntryType::fifo;
        case FileMetadata::FileType::socket:
            return EntryType::socket;
        case FileMetadata::FileType::characterDevice:
            return EntryType::characterDevice;
        case FileMetadata::FileType::blockDevice:
            return EntryType::blockDevice;
        default:
            return std::nullopt;
    }
}

// Chunks are stored while the walk goes on. A run that ends early still waits for
// them, so nothing it handed over is stored behind its caller's back.
class HandOversFinished {
public:
    explicit HandOversFinished(BackupRepository& repository) : repository_(repository) {}
    HandOversFinished(const HandOversFinished&) = delete;
    HandOversFinished& operator=(const HandOversFinished&) = delete;
    ~HandOversFinished() {
        if (finished_) return;
        try {
            repository_.finishHandOvers();
        } catch (...) {
            // The run is failing already with its own error.
        }
    }
    void finish() {
        finished_ = true;
        repository_.finishHandOvers();
    }

private:
    BackupRepository& repository_;
    bool finished_ = false;
};

}  // namespace

// One run, phase by phase: the parent is prepared, each root is walked, each item is
// placed, and what was seen is committed. Nothing of it outlives the run.
//
// Files are read several at a time while the walk goes on (ContentPipeline), so what
// an item adds to the trees and to the counts waits, in walk order, until the content
// of every file before it is stored: the trees, the counts and a stopped run's partial
// snapshot are those of a run that read one file after another.
class BackupCoordinator::Run {
public:
    Run(const BackupCoordinator& coordinator, const std::vector<Root>& sources,
        BackupRepository& into, const Exclusions& exclusions,
        PhoneBackupInProgress& phoneBackupInProgress, const Progress& progress,
        std::stop_token stop, std::string homeFolder)
        : coordinator_(coordinator),
          sources_(sources),
          into_(into),
          exclusions_(exclusions),
          phoneBackupInProgress_(phoneBackupInProgress),
          progress_(progress),
          stop_(std::move(stop)),
          homeFolder_(std::move(homeFolder)) {}

    // Finds the parent snapshot, whether this run reconciles, and the parent's index.
    void prepareParent(const std::optional<SnapshotID>& parent);
    // The newest snapshot this computer made. Another computer writing into the same
    // backup keeps other folders: its files are neither this computer's previous ones
    // nor a sign that this computer's vanished or changed. A record that cannot be read
    // is passed over, and so, unread, is a snapshot the repository already knows to be
    // another computer's; with the writer unknown, the newest snapshot of all.
    std::optional<SnapshotID> newestOfThisComputer();
    // Walks one root, placing its items; false when the run was stopped.
    bool walkRoot(const Root& root);
    // Waits for the content still being stored, checks the result and commits it.
    Result commit(const std::string& deviceName, bool acceptEmptySource);

private:
    // What one item adds, applied in walk order; `content`, when valid, is the file's
    // content being stored, which `apply` waits for.
    struct Placement {
        std::function<void()> apply;
        ContentPipeline::Pending content;
    };

    // Turns one scanned item into what it adds to the trees.
    void placeItem(const DirectoryScanner::Entry& item, const Path& itemPath);
    void placeRegularFile(const DirectoryScanner::Entry& item, const Path& itemPath);
    void place(std::function<void()> apply, ContentPipeline::Pending content = {});
    // Counts an item left out as unreadable, naming the first few; the
    // caller records its placeholder, if any.
    void countUnreadable(UnreadableFiles::Item item);
    // Throws contentNotCovered unless the `stored` bytes of the file's content are every
    // byte its entry gives it (its size less its holes): nothing is committed that a
    // restore would put back as anything but what was read.
    static void requireCovered(const TreeObject::Entry& file, std::uint64_t stored,
                               const std::string& path);
    // Whether the item at `relative` below the root being walked, filed under `prefix`,
    // lies past what a restore puts back; if so it is counted and named, and left out
    // with all below it (no placeholder: the restore would refuse that too).
    bool leftOutBeyondRestore(const Path& prefix, const DirectoryScanner::RelativePath& relative);
    // Applies waiting placements in order: every one whose content is ready, and more
    // while more than `keepAtMost` wait.
    void settle(std::size_t keepAtMost);

    // At most this many items wait for the content of a file before them.
    static constexpr std::size_t mostWaiting = 1024;

    const BackupCoordinator& coordinator_;
    const std::vector<Root>& sources_;
    BackupRepository& into_;
    const Exclusions& exclusions_;
    PhoneBackupInProgress& phoneBackupInProgress_;
    const Progress& progress_;
    std::stop_token stop_;
    const std::string homeFolder_;

    // The parent and what this run makes of it.
    std::optional<SnapshotID> effectiveParent_;
    std::optional<std::uint64_t> previousFileCount_;
    bool parentWasPartial_ = false;
    std::optional<ReconciliationPolicy::Reason> reason_;
    ParentIndex index_;
    Date startedAt_;

    TreeBuilder builder_;
    std::set<SnapshotFlag> flags_;
    SnapshotStats counted_;  // bytesDeduplicated is summed up at the end
    std::uint64_t bytesReusedFromParent_ = 0;
    std::uint64_t filesReused_ = 0;
    std::unordered_map<FileMetadata::HardLinkIdentity, std::uint64_t> hardLinkGroups_;
    std::uint64_t nextGroup_ = 1;
    std::vector<std::string> unstableNames_;
    std::vector<Exclusions::Reason> leftOut_;
    std::vector<UnreadableFiles::Item> unreadable_;  // the first few, for the summary
    // The first few left out for lying past a restore's limits, named before the rest.
    std::vector<UnreadableFiles::Item> beyondRestore_;
    // Hard-link groups whose first file was not stored, so the others are not either:
    // with the error that kept it from being read, or none when it was no longer at its
    // name (removed, moved, or another file in its place).
    std::map<std::uint64_t, std::optional<int>> unstoredGroups_;
    const Root* walking_ = nullptr;  // the root being walked
    // What the stored files cost, final once the repository's hand-overs are finished;
    // `storing_` also counts reads that were not used, for progress only.
    std::vector<std::shared_ptr<const StoringCost>> costs_;
    std::shared_ptr<StoringCost> storing_ = std::make_shared<StoringCost>();
    // Files and bytes met by the walk so far, for progress.
    std::uint64_t filesSeen_ = 0;
    std::uint64_t bytesSeen_ = 0;
    bool cancelled_ = false;
    // Below an item recorded as an unreadable placeholder nothing is placed, even if
    // the scanner went into it: its items would land in another folder.
    std::optional<Path> dropped_;
    std::deque<Placement> waiting_;

    // Destroyed in reverse: the reading threads end before the hand-overs are waited for.
    HandOversFinished handOvers_{into_};
    ContentPipeline pipeline_{
        coordinator_.chunker_, into_, stop_, storing_, ContentPipeline::readersForThisComputer(),
        coordinator_.readAt_};
};

std::optional<SnapshotID> BackupCoordinator::Run::newestOfThisComputer() {
    const auto ids = into_.snapshotIDs();
    if (ids.empty()) return std::nullopt;
    const auto writer = into_.writer();
    if (!writer) return ids.back();
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        if (into_.madeElsewhere(*id)) continue;
        try {
            const SnapshotRecord record = into_.snapshot(*id);
            if (std::ranges::equal(record.deviceID, writer->bytes())) return *id;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

void BackupCoordinator::Run::prepareParent(const std::optional<SnapshotID>& parent) {
    effectiveParent_ = parent ? parent : newestOfThisComputer();
    if (effectiveParent_) {
        try {
            const SnapshotRecord record = into_.snapshot(*effectiveParent_);
            previousFileCount_ = record.stats.files;
            const auto partial = SnapshotFlags::rawValue(SnapshotFlag::partial);
            parentWasPartial_ =
                std::find(record.flags.begin(), record.flags.end(), partial) != record.flags.end();
        } catch (const std::exception&) {
        }
    }
    const ReconciliationPolicy::History earlier = history(into_, effectiveParent_);
    reason_ = coordinator_.reconciliation_.reasonToReconcile(earlier, into_.appVersion(),
                                                             coordinator_.clock_.now());
    if (effectiveParent_ && !reason_) {
        try {
            index_ = ParentIndex::build(*effectiveParent_, into_);
        } catch (const std::exception&) {
            index_ = ParentIndex();  // every file is read; nothing records why
        }
    }
    if (reason_) flags_.insert(SnapshotFlag::reconciled);
    startedAt_ = coordinator_.clock_.now();
}

bool BackupCoordinator::Run::walkRoot(const Root& root) {
    const std::string& readFrom = root.readFrom ? *root.readFrom : root.path;
    walking_ = &root;
    Path prefix;
    if (root.label) {
        settle(0);
        if (cancelled_) return false;
        const FileMetadata folder = MetadataCapture::capture(readFrom);
        builder_.closeFramesAbove({*root.label}, into_);
        builder_.openFrame({*root.label}, entry(folder, *root.label, EntryType::directory));
        prefix = {*root.label};
    }
    const std::string rootText = text(root.path);
    auto excludes = [&](const DirectoryScanner::RelativePath& relative) {
        // Names that are not UTF-8 are matched as text with replacement characters.
        const bool asText =
            std::all_of(relative.begin(), relative.end(), [](const std::string& name) {
                return UTF8::isValid(
                    {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
            });
        std::vector<std::string> repaired;
        if (!asText) {
            for (const std::string& name : relative)
                repaired.push_back(text(name));
        }
        const std::span<const std::string> components =
            asText ? std::span(relative) : std::span(repaired);
        if (exclusions_.excludes(components, rootText, homeFolder_)) return true;
        if (phoneBackupInProgress_.shouldSkip(components, rootText)) return true;
        return leftOutBeyondRestore(prefix, relative);
    };
    // A whole computer spans file systems: nested btrfs subvolumes and the local disks
    // mounted below the root, each on a device of its own. Its exclusions leave out
    // the mounts it does not read, so it crosses into the rest; a folder stays on its
    // own file system.
    const bool wholeComputer = root.kind == SnapshotSource::Kind::wholeComputer;
    const DirectoryScanner scanner(readFrom, DirectoryScanner::Options{wholeComputer}, excludes);
    auto items = scanner.makeIterator();

    while (!cancelled_) {
        std::optional<DirectoryScanner::Entry> item;
        try {
            item = items.next(stop_);
        } catch (const CancellationError&) {
            cancelled_ = true;
            break;
        }
        if (!item) break;
        if (stop_.stop_requested()) {
            cancelled_ = true;
            break;
        }
        Path itemPath = prefix;
        itemPath.insert(itemPath.end(), item->relativePath.begin(), item->relativePath.end());
        if (dropped_) {
            if (lies(itemPath, *dropped_)) continue;
            dropped_.reset();
        }
        placeItem(*item, itemPath);
        settle(mostWaiting);
    }
    return !cancelled_;
}

void BackupCoordinator::Run::placeItem(const DirectoryScanner::Entry& item, const Path& itemPath) {
    const bool readable = item.status.isOK() && item.metadata;
    std::optional<UnreadableFiles::Item> why;
    if (!readable) {
        why =
            unreadableItem(knownPath(walking_->path, item.relativePath), item.status.errorNumber(),
                           item.status.unreadableReason().value_or("metadata capture failed"));
        // Whether the folder itself is open needs the trees as they stand here.
        settle(0);
        if (cancelled_) return;
        if (builder_.isOpen(itemPath)) {
            // A listing that broke off or changed: the folder keeps what was listed of it.
            why->folder = true;
            countUnreadable(std::move(*why));
            return;
        }
        if (item.status.changedMeanwhile()) {
            // Gone or replaced after its folder was listed, so never entered: nothing of
            // it is in this version, not even a placeholder to put back as something.
            why->folder =
                item.metadata && item.metadata->fileType == FileMetadata::FileType::directory;
            countUnreadable(std::move(*why));
            return;
        }
    }
    if (itemPath.empty()) return;
    const std::string& name = itemPath.back();
    if (!readable) {
        dropped_ = itemPath;
        // A folder that could not be listed stays a folder, so it is shown and named as
        // one; not being readable is no sign that anything kept changing.
        const bool folder =
            item.metadata && item.metadata->fileType == FileMetadata::FileType::directory;
        why->folder = folder;
        place([this, itemPath, name, folder, why = std::move(*why)]() mutable {
            countUnreadable(std::move(why));
            builder_.closeFramesAbove(itemPath, into_);
            builder_.addUnreadable(
                name, folder ? TreeObject::EntryType::directory : TreeObject::EntryType::file);
        });
        return;
    }
    const FileMetadata& metadata = *item.metadata;
    switch (metadata.fileType) {
        case FileMetadata::FileType::directory:
            place([this, itemPath, directory = entry(metadata, name, EntryType::directory)] {
                builder_.closeFramesAbove(itemPath, into_);
                ++counted_.directories;
                builder_.openFrame(itemPath, directory);
            });
            return;
        case FileMetadata::FileType::symlink: {
            TreeObject::Entry link = entry(metadata, name, EntryType::symlink);
            if (metadata.symlinkTarget) {
                link.symlinkTarget.emplace(metadata.symlinkTarget->begin(),
                                           metadata.symlinkTarget->end());
            }
            place([this, itemPath, link = std::move(link)] {
                builder_.closeFramesAbove(itemPath, into_);
                ++counted_.files;
                builder_.addFile(link);
            });
            return;
        }
        case FileMetadata::FileType::regular:
            placeRegularFile(item, itemPath);
            return;
        default:
            place(
                [this, itemPath, special = entry(metadata, name, *specialType(metadata.fileType))] {
                    builder_.closeFramesAbove(itemPath, into_);
                    ++counted_.files;
                    builder_.addFile(special);
                });
            return;
    }
}

void BackupCoordinator::Run::placeRegularFile(const DirectoryScanner::Entry& item,
                                              const Path& itemPath) {
    const FileMetadata& metadata = *item.metadata;
    const std::string& name = itemPath.back();
    const auto& limit = exclusions_.chosen().largerThan;
    if (limit && (*limit < 0 || metadata.size > static_cast<std::uint64_t>(*limit))) {
        place([this, itemPath, reason = Exclusions::Reason::tooLarge(text(name), *limit)] {
            builder_.closeFramesAbove(itemPath, into_);
            leftOut_.push_back(reason);
        });
        return;
    }
    ++filesSeen_;
    bytesSeen_ += metadata.size;
    if (progress_) {
        progress_(BackupProgressReport{filesSeen_, bytesSeen_, storing_->bytesNew.load(),
                                       text(name), startedAt_});
    }
    const std::uint64_t size = metadata.size;
    std::optional<std::uint64_t> group;
    if (metadata.linkCount >= 2) {
        const auto known = hardLinkGroups_.find(metadata.identity);
        if (known != hardLinkGroups_.end()) {
            TreeObject::Entry repeat = entry(metadata, name, EntryType::file);
            repeat.hardlinkGroup = known->second;
            place([this, itemPath, size, repeat = std::move(repeat),
                   path = knownPath(walking_->path, item.relativePath)] {
                builder_.closeFramesAbove(itemPath, into_);
                const auto unstored = unstoredGroups_.find(*repeat.hardlinkGroup);
                if (unstored != unstoredGroups_.end()) {
                    if (!unstored->second) {
                        // What its first name led to was not read: nothing of it is kept.
                        countUnreadable({path, UnreadableFiles::Cause::movedOrRemoved, {}, false});
                        return;
                    }
                    countUnreadable(unreadableItem(path, *unstored->second, {}));
                    builder_.addUnreadable(std::string(repeat.name.begin(), repeat.name.end()));
                    return;
                }
                ++counted_.files;
                counted_.bytesLogical += size;
                builder_.addFile(repeat);
            });
            return;
        }
        group = nextGroup_++;
        hardLinkGroups_.emplace(metadata.identity, *group);
    }
    TreeObject::Entry file = entry(metadata, name, EntryType::file);
    file.hardlinkGroup = group;
    auto reused = index_.reusableContent(itemPath, metadata);
    // Content the repository no longer holds (an index file was lost) is read
    // again rather than named in a snapshot that could not be restored.
    if (reused && !std::all_of(reused->begin(), reused->end(),
                               [this](const BlobID& blob) { return into_.contains(blob); })) {
        reused.reset();
    }
    if (reused) {
        file.contentBlobs = std::move(*reused);
        place([this, itemPath, size, file = std::move(file)] {
            builder_.closeFramesAbove(itemPath, into_);
            ++counted_.files;
            counted_.bytesLogical += size;
            bytesReusedFromParent_ += size;
            ++filesReused_;
            builder_.addFile(file);
        });
        return;
    }
    // Read through the folder the walk found it in, never by its path walked again.
    ContentReading::File at = item.folder
                                  ? ContentReading::File{item.folder, item.relativePath.back()}
                                  : ContentReading::File{nullptr, item.absolutePath};
    ContentPipeline::Pending content = pipeline_.submit(std::move(at), metadata);
    place(
        [this, itemPath, name, content, file = std::move(file), scanned = metadata.identity,
         path = knownPath(walking_->path, item.relativePath)]() mutable {
            builder_.closeFramesAbove(itemPath, into_);
            StoredContent stored = content.get();  // throws what the repository threw
            if (stored.unreadable) {
                // Left out like an unreadable folder: no part of it passes for the whole.
                countUnreadable(unreadableItem(path, *stored.unreadable, {}));
                if (file.hardlinkGroup)
                    unstoredGroups_.emplace(*file.hardlinkGroup, *stored.unreadable);
                builder_.addUnreadable(name);
                return;
            }
            if (stored.gone) {
                // Nothing of it was read: left out, with no placeholder to be put back as
                // a file, and named for what happened; the next run takes it where it is.
                countUnreadable({path, UnreadableFiles::Cause::movedOrRemoved, {}, false});
                if (file.hardlinkGroup) unstoredGroups_.emplace(*file.hardlinkGroup, std::nullopt);
                return;
            }
            if (stored.metadata) {
                // Recorded as read: another file saved at its name, or this one as it
                // changed. Another file shares nothing with the scanned one's other names.
                const bool sameFile = stored.metadata->identity == scanned;
                TreeObject::Entry read = entry(*stored.metadata, name, EntryType::file);
                if (sameFile) read.hardlinkGroup = file.hardlinkGroup;
                if (!sameFile && file.hardlinkGroup)
                    unstoredGroups_.emplace(*file.hardlinkGroup, std::nullopt);
                file = std::move(read);
            }
            requireCovered(file, stored.bytes, path);
            const std::uint64_t size = file.size.value_or(0);
            ++counted_.files;
            counted_.bytesLogical += size;
            costs_.push_back(stored.cost);
            if (stored.unstable) {
                ++counted_.unstableFiles;
                flags_.insert(SnapshotFlag::inconsistentSource);
                if (unstableNames_.size() < unstableNamesKept) unstableNames_.push_back(text(name));
                file.status = TreeObject::Status::unstable;
            }
            file.contentBlobs = std::move(stored.contentBlobs);
            builder_.addFile(std::move(file));
        },
        content);
}

void BackupCoordinator::Run::requireCovered(const TreeObject::Entry& file, std::uint64_t stored,
                                            const std::string& path) {
    std::vector<SparseLayout::Region> holes;
    for (const auto& hole : file.sparseRanges.value_or(std::vector<TreeObject::SparseRange>{}))
        holes.push_back({hole.offset, hole.length});
    const std::uint64_t recorded = SparseLayout::dataByteCount(file.size.value_or(0), holes);
    if (stored != recorded) throw Error::contentNotCovered(path, stored, recorded);
}

void BackupCoordinator::Run::countUnreadable(UnreadableFiles::Item item) {
    ++counted_.unreadableFiles;
    // Not flagged as inconsistent: nothing kept changing, and the next run reads the
    // placeholders again anyway. A flag would make every run after one with a file
    // only root may read re-read the whole source.
    if (unreadable_.size() < UnreadableFiles::named) unreadable_.push_back(std::move(item));
}

bool BackupCoordinator::Run::leftOutBeyondRestore(const Path& prefix,
                                                  const DirectoryScanner::RelativePath& relative) {
    const auto exceeded = RestoreLimits::exceeded(prefix, relative);
    if (!exceeded) return false;
    ++counted_.unreadableFiles;
    if (beyondRestore_.size() < UnreadableFiles::named) {
        const auto cause = *exceeded == RestoreLimits::Exceeded::components
                               ? UnreadableFiles::Cause::nestedTooDeep
                               : UnreadableFiles::Cause::pathTooLong;
        beyondRestore_.push_back({knownPath(walking_->path, relative), cause, {}, false});
    }
    return true;
}

void BackupCoordinator::Run::place(std::function<void()> apply, ContentPipeline::Pending content) {
    waiting_.push_back({std::move(apply), std::move(content)});
}

void BackupCoordinator::Run::settle(std::size_t keepAtMost) {
    // What is waited for below must be on its way.
    if (waiting_.size() > keepAtMost) pipeline_.release();
    while (!waiting_.empty() && !cancelled_) {
        Placement& next = waiting_.front();
        if (waiting_.size() <= keepAtMost && next.content.valid() && !next.content.ready()) {
            return;
        }
        const std::function<void()> apply = std::move(next.apply);
        waiting_.pop_front();
        try {
            apply();
        } catch (const CancellationError&) {
            // What came after was not seen by a run that stopped here.
            cancelled_ = true;
        }
    }
    if (cancelled_) waiting_.clear();
}

BackupCoordinator::Result BackupCoordinator::Run::commit(const std::string& deviceName,
                                                         bool acceptEmptySource) {
    settle(0);
    handOvers_.finish();
    std::uint64_t bytesAlreadyHeld = 0;
    for (const auto& cost : costs_) {
        if (!cost) continue;
        counted_.bytesNew += cost->bytesNew;
        bytesAlreadyHeld += cost->bytesDeduplicated;
    }
    if (cancelled_) flags_.insert(SnapshotFlag::partial);
    if (!cancelled_ && previousFileCount_) {
        const std::string sourceDescription = sources_.size() == 1
                                                  ? text(sources_.front().path)
                                                  : Phrasing::count(sources_.size(), "folder");
        const auto verdict =
            EmptyBackupCheck::look(previousFileCount_, counted_.files, true, sourceDescription);
        if (verdict.shouldRefuse() && !acceptEmptySource) throw Error::sourceLooksEmpty(verdict);
    }

    const std::uint64_t tracked = index_.count();
    const AnomalyDetection::Observation observation{
        tracked, counted_.files > filesReused_ ? counted_.files - filesReused_ : 0,
        counted_.files < tracked ? tracked - counted_.files : 0, 0};
    std::vector<AnomalySignal> signals;
    // A stopped run, or one compared with a stopped run, saw only part of the files:
    // what it missed is neither deleted nor modified.
    if (tracked > 0 && !cancelled_ && !parentWasPartial_)
        signals = AnomalyDetection::look(observation);
    if (!signals.empty()) flags_.insert(SnapshotFlag::anomalyDetected);

    const BlobID rootTree = builder_.finish(into_);

    const Clock& clock = coordinator_.clock_;
    std::optional<Date> heldBefore;
    if (!signals.empty()) {
        heldBefore = clock.now();
        into_.addHold(RetentionHold(HoldID(UUID::random()), HoldReason::anomalyDetected(),
                                    *heldBefore, *heldBefore, std::nullopt));
    }

    std::vector<SnapshotSource> snapshotSources;
    for (const Root& root : sources_)
        snapshotSources.emplace_back(root.path, root.kind);
    // What lies past a restore's limits is named first: running again does not bring
    // it back, as it may what could not be read.
    std::vector<UnreadableFiles::Item> notIn = std::move(beyondRestore_);
    for (auto& item : unreadable_) {
        if (notIn.size() >= UnreadableFiles::named) break;
        notIn.push_back(std::move(item));
    }
    unreadable_ = std::move(notIn);
    SnapshotStats stats = counted_;
    stats.bytesDeduplicated = bytesReusedFromParent_ + bytesAlreadyHeld;
    stats.duration = clock.now().timeIntervalSince(startedAt_);
    Date committedAt = clock.now().repositoryPrecision();
    // Rounding must not date the new snapshot before its own hold, which protects only
    // the earlier ones.
    if (heldBefore && committedAt <= *heldBefore) {
        committedAt = heldBefore->addingTimeInterval(0.001).repositoryPrecision();
    }
    const SnapshotID committed =
        into_.commit(rootTree, snapshotSources, stats, flags_, deviceName,
                     exclusions_.describedRules(), effectiveParent_, committedAt, unreadable_);

    Result result{
        committed, stats, flags_, reason_, signals, observation, std::move(unstableNames_),
        {},        0,     {}};
    result.stats.duration = clock.now().timeIntervalSince(startedAt_);
    if (tracked == 0) result.anomalyObservation->filesTracked = counted_.files;
    for (std::size_t i = 0; i < leftOut_.size() && i < leftOutSentencesKept; ++i) {
        result.leftOut.push_back(leftOut_[i].sentence());
    }
    result.leftOutCount = static_cast<std::int64_t>(leftOut_.size());
    result.unreadable = std::move(unreadable_);
    return result;
}

BackupCoordinator::BackupCoordinator(ReconciliationPolicy reconciliation, const Clock& clock)
    : chunker_(chunkMinSize, chunkAvgSize, chunkMaxSize, chunkNormalization),
      reconciliation_(reconciliation),
      clock_(clock) {}

BackupCoordinator::Result BackupCoordinator::run(const std::string& sourceRoot,
                                                 SnapshotSource::Kind sourceKind,
                                                 BackupRepository& into,
                                                 const std::string& deviceName,
                                                 const std::optional<SnapshotID>& parent) {
    const Exclusions exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(),
                                Exclusions::Chosen{}, {});
    PhoneBackupInProgress phoneBackupInProgress(HomeFolder::current());
    return run({Root(sourceRoot, std::nullopt, sourceKind)}, into, deviceName, parent, exclusions,
               phoneBackupInProgress, {}, false);
}

BackupCoordinator::Result BackupCoordinator::run(
    const std::vector<Root>& sources, BackupRepository& into, const std::string& deviceName,
    const std::optional<SnapshotID>& parent, const Exclusions& exclusions,
    PhoneBackupInProgress& phoneBackupInProgress, const Progress& progress, bool acceptEmptySource,
    std::stop_token stop, std::optional<std::string> home) {
    if (sources.empty()) throw Error::noSources();
    std::set<std::string> labels;
    for (const Root& root : sources) {
        if (root.label && !labels.insert(*root.label).second) throw Error::duplicateSourceLabels();
    }
    Run run(*this, sources, into, exclusions, phoneBackupInProgress, progress, stop,
            home ? *home : HomeFolder::current());
    run.prepareParent(parent);
    for (const Root& root : sources) {
        if (!run.walkRoot(root)) break;
    }
    return run.commit(deviceName, acceptEmptySource);
}

}  // namespace tandrel
