#include "repository/prune/Pruner.hpp"
#include "repository/prune/PrunerSupport.hpp"

namespace tandrel {

Pruner::MarkReport Pruner::mark(Store& repository, const RetentionPolicy& policy,
                                const std::vector<RetentionHold>& holds, Date now) {
    const std::vector<RetentionHold> honoured = PrunerSupport::holdsToHonour(repository, holds);
    const std::vector<Snapshot> snapshots = repository.allSnapshots();
    const std::unordered_set<SnapshotID> retained =
        PrunerSupport::retained(repository, snapshots, policy, honoured, now);

    Mark mark;
    mark.runID = UUID::random();
    mark.markedAt = now;
    for (const Snapshot& snapshot : snapshots) {
        auto& list =
            retained.contains(snapshot.id) ? mark.retainedSnapshots : mark.prunableSnapshots;
        list.push_back(snapshot.id.value());
    }

    const std::unordered_set<BlobID> reachable = repository.reachableBlobs(retained);
    const std::unordered_set<PackID> live = PrunerSupport::livePacks(repository, reachable);
    std::int64_t candidateBytes = 0;
    for (const PackID& pack : repository.presentPackIDs()) {
        // A pack goes only as a whole: one reachable blob keeps it.
        if (live.contains(pack)) continue;
        mark.candidates.emplace_back(pack.bytes().begin(), pack.bytes().end());
        try {
            candidateBytes += repository.packSize(pack).value_or(0);
        } catch (const std::exception&) {
            // An unknown size counts nothing; the pack stays a candidate.
        }
    }
    mark.reachableDigest = digest(reachable);

    repository.writeMark(mark);
    repository.removeMarksOtherThan(mark.runID);

    return MarkReport{mark.runID,
                      static_cast<std::int64_t>(mark.candidates.size()),
                      candidateBytes,
                      static_cast<std::int64_t>(mark.retainedSnapshots.size()),
                      static_cast<std::int64_t>(mark.prunableSnapshots.size()),
                      now.addingTimeInterval(RepositoryFormat::pruneCoolingPeriod)};
}

}  // namespace tandrel
