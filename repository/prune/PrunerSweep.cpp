#include "repository/prune/Pruner.hpp"
#include "repository/prune/PrunerSupport.hpp"

#include <algorithm>

namespace tandrel {

namespace {

// Holds the writer lock for the length of one sweep.
class WritingClaim {
public:
    WritingClaim(Pruner::Store& repository, Date now) : repository_(repository) {
        repository_.claimWriting(now);
    }
    ~WritingClaim() { repository_.releaseWriting(); }
    WritingClaim(const WritingClaim&) = delete;
    WritingClaim& operator=(const WritingClaim&) = delete;

private:
    Pruner::Store& repository_;
};

std::unordered_set<SnapshotID> snapshotSet(const std::vector<UUID>& ids) {
    std::unordered_set<SnapshotID> set;
    for (const UUID& id : ids)
        set.insert(SnapshotID(id));
    return set;
}

}  // namespace

Pruner::SweepReport Pruner::sweep(Store& repository, const RetentionPolicy& policy,
                                  const std::vector<RetentionHold>& holds, Date now) {
    // No other writer may add what this sweep would not see; another device's
    // snapshots and index files count only once read afresh.
    const WritingClaim claim(repository, now);
    repository.reloadHeadAndIndex();
    const std::vector<RetentionHold> honoured = PrunerSupport::holdsToHonour(repository, holds);

    const std::optional<Mark> mark = repository.latestMark();
    if (!mark) throw Error::noMark();
    repository.removeMarksOtherThan(mark->runID);

    const Date until = mark->markedAt.addingTimeInterval(RepositoryFormat::pruneCoolingPeriod);
    if (!(now >= until)) throw Error::stillCooling(until);

    std::unordered_set<SnapshotID> prunable = snapshotSet(mark->prunableSnapshots);
    const std::unordered_set<SnapshotID> retainedAtMark = snapshotSet(mark->retainedSnapshots);

    if (digest(repository.reach(retainedAtMark).blobs) != mark->reachableDigest) {
        throw Error::reachableSetChanged();
    }

    // A hold placed since the mark keeps what it protects, and what it needs.
    const std::vector<Snapshot> snapshots = repository.allSnapshots();
    for (const SnapshotID& kept :
         PrunerSupport::retained(repository, snapshots, policy, honoured, now)) {
        prunable.erase(kept);
    }

    std::vector<SnapshotID> keep = repository.snapshotIDs();
    std::erase_if(keep, [&](const SnapshotID& id) { return prunable.contains(id); });
    const Store::Reached needed =
        repository.reach(std::unordered_set<SnapshotID>(keep.begin(), keep.end()));
    const std::unordered_set<PackID> live = PrunerSupport::livePacks(repository, needed.blobs);
    // What a kept snapshot whose folder lists do not read needs is unknown: every
    // candidate stays, while the let-go snapshots still go.
    const bool needsUnknown = !needed.unreadable.empty();

    SweepReport report;
    if (!prunable.empty()) {
        // The record of the removal before the head: a copy never lets go of a backup
        // the primary lacks for any other reason.
        repository.recordRemoval(std::vector<SnapshotID>(prunable.begin(), prunable.end()),
                                 mark->runID, now);
        // The head first: a snapshot it no longer names is gone for every reader.
        repository.setHead(keep, now);
        for (const SnapshotID& snapshot : prunable) {
            try {
                repository.removeSnapshotRecord(snapshot);
            } catch (const std::exception& error) {
                if (!PrunerSupport::isRetentionRefusal(error)) throw;
            }
        }
    }
    report.snapshotsDeleted = static_cast<std::int64_t>(prunable.size());

    std::vector<PackID> toDelete;
    for (const Bytes& candidate : mark->candidates) {
        const auto pack = PackID::fromBytes(candidate);
        if (!pack) continue;
        if (needsUnknown || live.contains(*pack)) {
            ++report.packsSpared;
            continue;
        }
        std::optional<std::int64_t> size;
        try {
            size = repository.packSize(*pack);
        } catch (const std::exception&) {
            continue;
        }
        // Already gone, or nothing there to reclaim.
        if (!size || *size <= 0) continue;
        toDelete.push_back(*pack);
        report.bytesReclaimed += *size;
    }

    // A damaged pack goes only after what the kept snapshots need of it lies in a new
    // pack that an index file names.
    if (!needsUnknown)
        PrunerSupport::rewrite(repository, *mark, needed.blobs, live, toDelete, report);

    if (!toDelete.empty()) {
        // The index first, so no reader looks for a blob in a pack being removed.
        repository.rewriteIndex(std::unordered_set<PackID>(toDelete.begin(), toDelete.end()));
        for (const PackID& pack : toDelete) {
            try {
                repository.removePack(pack);
                ++report.packsDeleted;
            } catch (const std::exception& error) {
                if (!PrunerSupport::isRetentionRefusal(error)) throw;
                ++report.packsHeld;
            }
        }
    }

    repository.removeMark(mark->runID);
    return report;
}

}  // namespace tandrel
