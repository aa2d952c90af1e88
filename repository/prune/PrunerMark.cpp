/*
 * Plans a prune without deleting a pack or snapshot. Snapshots are split into kept and prunable,
 * the blobs the kept ones reach are collected, and packs holding none of those blobs become
 * candidates. The plan is stored as a mark, with a digest of the reachable set that the sweep
 * later compares with its own. A report is built from the mark, either straight after marking or
 * from the latest stored one.
 */
#include "repository/prune/Pruner.hpp"
#include "repository/prune/PrunerSupport.hpp"

#include <algorithm>
#include <unordered_map>

namespace tandrel {

namespace {

// The snapshots that keep a mark from naming candidates, with their dates where their
// records read. Only such a mark reads the records again.
std::vector<Pruner::MarkReport::Unreadable> unreadable(Pruner::Store& repository,
                                                       const Pruner::Mark& mark) {
    std::vector<Pruner::MarkReport::Unreadable> found;
    if (mark.unreadableSnapshots.empty()) return found;
    std::unordered_map<SnapshotID, Date> dates;
    for (const Snapshot& snapshot : repository.allSnapshots())
        dates.emplace(snapshot.id, snapshot.createdAt);
    for (const UUID& id : mark.unreadableSnapshots) {
        const auto date = dates.find(SnapshotID(id));
        found.push_back({SnapshotID(id),
                         date == dates.end() ? std::nullopt : std::optional<Date>(date->second)});
    }
    // An empty date compares below any date, so snapshots whose records do not read come first,
    // then the oldest.
    std::ranges::sort(found, [](const auto& left, const auto& right) {
        return left.createdAt < right.createdAt;
    });
    return found;
}

// What a mark plans, with the candidates' sizes as the destination gives them now.
Pruner::MarkReport report(Pruner::Store& repository, const Pruner::Mark& mark) {
    // A failed or absent size adds 0 while the pack still counts in the report: rewrites of 10, 20
    // and unknown size give 30 bytes and a count of 3.
    std::int64_t rewriteFreedBytes = 0;
    for (const Pruner::Bytes& rewrite : mark.rewrites) {
        try {
            const auto pack = PackID::fromBytes(rewrite);
            if (pack) rewriteFreedBytes += repository.packSize(*pack).value_or(0);
        } catch (const std::exception&) {
        }
    }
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
        mark.markedAt.addingTimeInterval(RepositoryFormat::pruneCoolingPeriod),
        unreadable(repository, mark),
        static_cast<std::int64_t>(mark.rewrites.size()),
        rewriteFreedBytes,
        mark.rewriteBytes};
}

}  // namespace

Pruner::MarkReport Pruner::mark(Store& repository, const RetentionPolicy& policy,
                                const std::vector<RetentionHold>& holds, Date now) {
    // Runs before anything is written, so a damaged protection record ends the marking with the
    // earlier mark still in place.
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

    Store::Reached reached = repository.reach(retained);
    for (const SnapshotID& snapshot : reached.unreadable)
        mark.unreadableSnapshots.push_back(snapshot.value());
    // A kept snapshot whose folder lists do not read may need any pack: none is a
    // candidate until it reads again or goes.
    if (reached.unreadable.empty()) {
        const std::unordered_set<PackID> live = PrunerSupport::livePacks(repository, reached.blobs);
        for (const PackID& pack : repository.presentPackIDs()) {
            // A pack goes only as a whole: one reachable blob keeps it.
            if (live.contains(pack)) continue;
            // Candidates and rewrites never share a pack: this list takes packs outside the live
            // set, planRewrites takes packs inside it.
            mark.candidates.emplace_back(pack.bytes().begin(), pack.bytes().end());
        }
        PrunerSupport::planRewrites(repository, reached.blobs, live, mark);
    }
    // Taken even when some snapshots did not read in full; it then covers the blobs that were
    // reached.
    mark.reachableDigest = digest(reached.blobs);

    // Written before the older marks go, so a failed write leaves the previous plan standing.
    repository.writeMark(mark);
    repository.removeMarksOtherThan(mark.runID);
    return report(repository, mark);
}

// Asks for one snapshot at a time, so that a markUnreadable failure can be pinned on the snapshot
// that caused it. That snapshot then adds no blobs, and the others still count. Other kinds of
// error end the whole call.
Pruner::Store::Reached Pruner::Store::reach(const std::unordered_set<SnapshotID>& from) {
    Reached reached;
    for (const SnapshotID& snapshot : from) {
        try {
            reached.blobs.merge(reachableBlobs({snapshot}));
        } catch (const Error& error) {
            if (error.kind() != Error::Kind::markUnreadable) throw;
            reached.unreadable.push_back(snapshot);
        }
    }
    return reached;
}

// Nothing is evaluated again: the lists come from the stored mark, while pack sizes are asked for
// now.
std::optional<Pruner::MarkReport> Pruner::plan(Store& repository) {
    const std::optional<Mark> mark = repository.latestMark();
    if (!mark) return std::nullopt;
    return report(repository, *mark);
}

}  // namespace tandrel
