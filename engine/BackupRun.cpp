#include "engine/BackupCoordinator.hpp"

#include "core/util/UTF8.hpp"
#include "core/wording/Phrasing.hpp"
#include "engine/ParentIndex.hpp"
#include "engine/TreeBuilder.hpp"
#include "engine/fs/Cancellation.hpp"
#include "engine/fs/DirectoryScanner.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "platform/files/HomeFolder.hpp"

#include <algorithm>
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

// Everything one run keeps while it walks; nothing of it outlives the run.
struct Walk {
    TreeBuilder builder;
    std::set<SnapshotFlag> flags;
    SnapshotStats counted;  // bytesDeduplicated is summed up at the end
    std::uint64_t bytesReusedFromParent = 0;
    std::uint64_t bytesAlreadyHeld = 0;
    std::uint64_t filesReused = 0;
    std::unordered_map<FileMetadata::HardLinkIdentity, std::uint64_t> hardLinkGroups;
    std::uint64_t nextGroup = 1;
    std::vector<std::string> unstableNames;
    std::vector<Exclusions::Reason> leftOut;
    // What the stored files cost, final once the repository's hand-overs are finished;
    // `storing` also counts reads that were not used, for progress only.
    std::vector<std::shared_ptr<const BackupCoordinator::StoringCost>> costs;
    std::shared_ptr<BackupCoordinator::StoringCost> storing =
        std::make_shared<BackupCoordinator::StoringCost>();
    bool cancelled = false;
    // Below an item recorded as an unreadable placeholder nothing is placed, even if
    // the scanner went into it: its items would land in another folder.
    std::optional<Path> dropped;
};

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

    std::optional<SnapshotID> effectiveParent = parent;
    if (!effectiveParent) {
        const auto ids = into.snapshotIDs();
        if (!ids.empty()) effectiveParent = ids.back();
    }
    std::optional<std::uint64_t> previousFileCount;
    bool parentWasPartial = false;
    if (effectiveParent) {
        try {
            const SnapshotRecord record = into.snapshot(*effectiveParent);
            previousFileCount = record.stats.files;
            const auto partial = SnapshotFlags::rawValue(SnapshotFlag::partial);
            parentWasPartial =
                std::find(record.flags.begin(), record.flags.end(), partial) != record.flags.end();
        } catch (const std::exception&) {
        }
    }
    const std::string sourceDescription = sources.size() == 1
                                              ? text(sources.front().path)
                                              : Phrasing::count(sources.size(), "folder");
    const ReconciliationPolicy::History earlier = history(into, effectiveParent);
    const std::optional<ReconciliationPolicy::Reason> reason =
        reconciliation_.reasonToReconcile(earlier, into.appVersion(), clock_.now());
    ParentIndex index;
    if (effectiveParent && !reason) {
        try {
            index = ParentIndex::build(*effectiveParent, into);
        } catch (const std::exception&) {
            index = ParentIndex();  // every file is read; nothing records why
        }
    }

    Walk walk;
    HandOversFinished handOvers(into);
    if (reason) walk.flags.insert(SnapshotFlag::reconciled);
    const Date startedAt = clock_.now();
    const std::string homeFolder = home ? *home : HomeFolder::current();

    for (const Root& root : sources) {
        if (walk.cancelled) break;
        const std::string& readFrom = root.readFrom ? *root.readFrom : root.path;
        Path prefix;
        if (root.label) {
            const FileMetadata folder = MetadataCapture::capture(readFrom);
            walk.builder.closeFramesAbove({*root.label}, into);
            walk.builder.openFrame({*root.label}, entry(folder, *root.label, EntryType::directory));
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
            if (exclusions.excludes(components, rootText, homeFolder)) return true;
            return phoneBackupInProgress.shouldSkip(components, rootText);
        };
        const DirectoryScanner scanner(readFrom, DirectoryScanner::Options{false}, excludes);
        auto items = scanner.makeIterator();

        while (true) {
            std::optional<DirectoryScanner::Entry> item;
            try {
                item = items.next(stop);
            } catch (const CancellationError&) {
                walk.cancelled = true;
                break;
            }
            if (!item) break;
            if (stop.stop_requested()) {
                walk.cancelled = true;
                break;
            }
            Path itemPath = prefix;
            itemPath.insert(itemPath.end(), item->relativePath.begin(), item->relativePath.end());
            if (walk.dropped) {
                if (lies(itemPath, *walk.dropped)) continue;
                walk.dropped.reset();
            }
            const bool readable = item->status.isOK() && item->metadata;
            if (!readable && walk.builder.isOpen(itemPath)) {
                // A listing that broke off: the folder keeps what was listed of it.
                ++walk.counted.unreadableFiles;
                walk.flags.insert(SnapshotFlag::inconsistentSource);
                continue;
            }
            if (itemPath.empty()) continue;
            const std::string& name = itemPath.back();
            try {
                if (!readable) {
                    ++walk.counted.unreadableFiles;
                    walk.flags.insert(SnapshotFlag::inconsistentSource);
                    walk.builder.closeFramesAbove(itemPath, into);
                    walk.builder.addUnreadable(name);
                    walk.dropped = itemPath;
                    continue;
                }
                walk.builder.closeFramesAbove(itemPath, into);
            } catch (const CancellationError&) {
                walk.cancelled = true;
                break;
            }
            const FileMetadata& metadata = *item->metadata;
            switch (metadata.fileType) {
                case FileMetadata::FileType::directory:
                    ++walk.counted.directories;
                    walk.builder.openFrame(itemPath, entry(metadata, name, EntryType::directory));
                    continue;
                case FileMetadata::FileType::symlink: {
                    ++walk.counted.files;
                    TreeObject::Entry link = entry(metadata, name, EntryType::symlink);
                    if (metadata.symlinkTarget) {
                        link.symlinkTarget.emplace(metadata.symlinkTarget->begin(),
                                                   metadata.symlinkTarget->end());
                    }
                    walk.builder.addFile(std::move(link));
                    continue;
                }
                case FileMetadata::FileType::regular:
                    break;
                default:
                    ++walk.counted.files;
                    walk.builder.addFile(entry(metadata, name, *specialType(metadata.fileType)));
                    continue;
            }

            const auto& limit = exclusions.chosen().largerThan;
            if (limit && (*limit < 0 || metadata.size > static_cast<std::uint64_t>(*limit))) {
                walk.leftOut.push_back(Exclusions::Reason::tooLarge(text(name), *limit));
                continue;
            }
            ++walk.counted.files;
            walk.counted.bytesLogical += metadata.size;
            if (progress) {
                progress(BackupProgressReport{walk.counted.files, walk.counted.bytesLogical,
                                              walk.storing->bytesNew.load(), text(name),
                                              startedAt});
            }
            std::optional<std::uint64_t> group;
            if (metadata.linkCount >= 2) {
                const auto known = walk.hardLinkGroups.find(metadata.identity);
                if (known != walk.hardLinkGroups.end()) {
                    TreeObject::Entry repeat = entry(metadata, name, EntryType::file);
                    repeat.hardlinkGroup = known->second;
                    walk.builder.addFile(std::move(repeat));
                    continue;
                }
                group = walk.nextGroup++;
                walk.hardLinkGroups.emplace(metadata.identity, *group);
            }
            TreeObject::Entry file = entry(metadata, name, EntryType::file);
            file.hardlinkGroup = group;
            auto reused = index.reusableContent(itemPath, metadata);
            // Content the repository no longer holds (an index file was lost) is read
            // again rather than named in a snapshot that could not be restored.
            if (reused && !std::all_of(reused->begin(), reused->end(), [&into](const BlobID& blob) {
                    return into.contains(blob);
                })) {
                reused.reset();
            }
            if (reused) {
                walk.bytesReusedFromParent += metadata.size;
                ++walk.filesReused;
                file.contentBlobs = std::move(*reused);
                walk.builder.addFile(std::move(file));
                continue;
            }
            StoredContent stored;
            try {
                stored = storeContent(item->absolutePath, metadata, into, stop, walk.storing);
            } catch (const CancellationError&) {
                walk.cancelled = true;
                break;
            }
            walk.costs.push_back(stored.cost);
            if (stored.unstable) {
                ++walk.counted.unstableFiles;
                walk.flags.insert(SnapshotFlag::inconsistentSource);
                if (walk.unstableNames.size() < unstableNamesKept)
                    walk.unstableNames.push_back(text(name));
                file.status = TreeObject::Status::unstable;
            }
            file.contentBlobs = std::move(stored.contentBlobs);
            walk.builder.addFile(std::move(file));
        }
    }

    handOvers.finish();
    for (const auto& cost : walk.costs) {
        if (!cost) continue;
        walk.counted.bytesNew += cost->bytesNew;
        walk.bytesAlreadyHeld += cost->bytesDeduplicated;
    }
    if (walk.cancelled) walk.flags.insert(SnapshotFlag::partial);
    if (!walk.cancelled && previousFileCount) {
        const auto verdict =
            EmptyBackupCheck::look(previousFileCount, walk.counted.files, true, sourceDescription);
        if (verdict.shouldRefuse() && !acceptEmptySource) throw Error::sourceLooksEmpty(verdict);
    }

    const std::uint64_t tracked = index.count();
    const AnomalyDetection::Observation observation{
        tracked, walk.counted.files > walk.filesReused ? walk.counted.files - walk.filesReused : 0,
        walk.counted.files < tracked ? tracked - walk.counted.files : 0, 0};
    std::vector<AnomalySignal> signals;
    // A stopped run, or one compared with a stopped run, saw only part of the files:
    // what it missed is neither deleted nor modified.
    if (tracked > 0 && !walk.cancelled && !parentWasPartial)
        signals = AnomalyDetection::look(observation);
    if (!signals.empty()) walk.flags.insert(SnapshotFlag::anomalyDetected);

    const BlobID rootTree = walk.builder.finish(into);

    std::optional<Date> heldBefore;
    if (!signals.empty()) {
        heldBefore = clock_.now();
        into.addHold(RetentionHold(HoldID(UUID::random()), HoldReason::anomalyDetected(),
                                   *heldBefore, *heldBefore, std::nullopt));
    }

    std::vector<SnapshotSource> snapshotSources;
    for (const Root& root : sources)
        snapshotSources.emplace_back(root.path, root.kind);
    SnapshotStats stats = walk.counted;
    stats.bytesDeduplicated = walk.bytesReusedFromParent + walk.bytesAlreadyHeld;
    stats.duration = clock_.now().timeIntervalSince(startedAt);
    Date committedAt = clock_.now().repositoryPrecision();
    // Rounding must not date the new snapshot before its own hold, which protects only
    // the earlier ones.
    if (heldBefore && committedAt <= *heldBefore) {
        committedAt = heldBefore->addingTimeInterval(0.001).repositoryPrecision();
    }
    const SnapshotID committed =
        into.commit(rootTree, snapshotSources, stats, walk.flags, deviceName,
                    exclusions.describedRules(), effectiveParent, committedAt);

    Result result{
        committed, stats, walk.flags, reason, signals, observation, std::move(walk.unstableNames),
        {},        0};
    result.stats.duration = clock_.now().timeIntervalSince(startedAt);
    if (tracked == 0) result.anomalyObservation->filesTracked = walk.counted.files;
    for (std::size_t i = 0; i < walk.leftOut.size() && i < leftOutSentencesKept; ++i) {
        result.leftOut.push_back(walk.leftOut[i].sentence());
    }
    result.leftOutCount = static_cast<std::int64_t>(walk.leftOut.size());
    return result;
}

}  // namespace tandrel
