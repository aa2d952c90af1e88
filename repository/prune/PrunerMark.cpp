#include "repository/prune/Pruner.hpp"
#include "repository/prune/PrunerSupport.hpp"

namespace tandrel {

namespace {

// What a mark plans, with the candidates' sizes as the destination gives them now.
Pruner::MarkReport report(Pruner::Store& repository, const Pruner::Mark& mark) {
    std::int64_t candidateBytes = 0;
    for (const Pruner::Bytes& candidate : mark.candidates) {
        try {
            const auto pack = PackID::fromBytes(candidate);
            if (pack) candidateBytes += repository.packSize(*pack).value_or(0);
        } catch (const std::exception&) {
            // An unknown size counts nothing; the pack stays a candidate.
        }
    }
    return Pruner::MarkReport{
        mark.runID,
        static_cast<std::int64_t>(mark.candidates.size()),
        candidateBytes,
        static_cast<std::int64_t>(mark.retainedSnapshots.size()),
        static_cast<std::int64_t>(mark.prunableSnapshots.size()),
        mark.markedAt.addingTimeInterval(RepositoryFormat::pruneCoolingPeriod)};
}

}  // namespace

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
    for (const PackID& pack : repository.presentPackIDs()) {
        // A pack goes only as a whole: one reachable blob keeps it.
        if (live.contains(pack)) continue;
        mark.candidates.emplace_back(pack.bytes().begin(), pack.bytes().end());
    }
    mark.reachableDigest = digest(reachable);

    repository.writeMark(mark);
    repository.removeMarksOtherThan(mark.runID);
    return report(repository, mark);
}

std::optional<Pruner::MarkReport> Pruner::plan(Store& repository) {
    const std::optional<Mark> mark = repository.latestMark();
    if (!mark) return std::nullopt;
    return report(repository, *mark);
}

}  // namespace tandrel
