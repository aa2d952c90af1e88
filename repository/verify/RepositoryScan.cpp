/*
 * Answers what verification and damage attribution ask, from one destination, cipher, index and
 * list of head snapshots. Checking a pack works on its whole bytes, while checking snapshots reads
 * records and trees and only looks content blobs up in the index. snapshotProblems fills, as it
 * walks, what contentNotStored and awaitingAndReached hand out, so it has to run before them; in
 * the same way rootTree notes the count that recordedFiles returns. Storage failures leave the
 * snapshot walk as exceptions, so a failing server is not reported as damage.
 */
#include "repository/verify/RepositoryScan.hpp"

#include "core/wording/LocalizedText.hpp"
#include "repository/browse/SnapshotReading.hpp"
#include "repository/format/ContentCoverage.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/PresentPacks.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel {

// The destination, cipher and index are held by reference, while the head, reader, awaiting packs
// and damage are the scan's own, so later changes to the caller's copies of these do not show
// here.
RepositoryScan::RepositoryScan(Destination& destination, const BlobCipher& cipher,
                               const RepositoryIndex& index, std::vector<SnapshotID> head,
                               Reachability::BlobReader blob,
                               std::unordered_set<PackID> awaitingIndexFile, KnownDamage damage)
    : destination_(destination),
      cipher_(cipher),
      index_(index),
      head_(std::move(head)),
      blob_(std::move(blob)),
      awaiting_(std::move(awaitingIndexFile)),
      damage_(std::move(damage)) {}

std::unordered_set<PackID> RepositoryScan::known() {
    return index_.packs();
}

std::vector<PackID> RepositoryScan::present() {
    return presentPacks(destination_);
}

std::vector<std::uint8_t> RepositoryScan::read(const PackID& pack) {
    return RepositoryFiles::readWhole(destination_, RepositoryLayout::pack(pack),
                                      RepositoryFormat::Largest::pack);
}

void RepositoryScan::check(std::span<const std::uint8_t> bytes, const PackID& pack) {
    // The entries that the check returns are dropped: here only whether it throws counts, while
    // rebuildIndexSections keeps them.
    PackReader::check(bytes, pack, cipher_);
}

std::vector<BlobID> RepositoryScan::unopenedBlobs(std::span<const std::uint8_t> bytes,
                                                  const PackID& pack) {
    std::vector<BlobID> unopened;
    for (const BlobID& blob : index_.blobsIn(pack)) {
        // Relies on the index having a location for the blobs it lists under a pack.
        if (!PackReader::opens(bytes, index_.location(blob)->entry, cipher_))
            unopened.push_back(blob);
    }
    return unopened;
}

std::vector<Verification::Damage> RepositoryScan::attribute(
    std::vector<Verification::Damage> damages) {
    // The scan passes itself as the source, so attribution can call back into the overrides
    // further down while this call runs.
    return DamageAttribution::attribute(std::move(damages), *this);
}

std::vector<BlobID> RepositoryScan::storedElsewhere(const PackID& pack) {
    std::vector<BlobID> elsewhere;
    for (const DamagedBlob& damaged : damage_.blobs()) {
        if (damaged.pack != pack) continue;
        const auto location = index_.location(damaged.blob);
        // A copy that is itself known damaged does not count. A blob damaged in pack A that the
        // index now places in B is listed, unless `damage_` names it in B as well; one still
        // placed in A is not.
        if (location && location->pack != pack && !damage_.isDamaged(damaged.blob, location->pack))
            elsewhere.push_back(damaged.blob);
    }
    return elsewhere;
}

std::vector<Verification::SnapshotProblem> RepositoryScan::snapshotProblems() {
    std::vector<Verification::SnapshotProblem> problems;
    // The list is appended to below, so a repeated run would otherwise name the same versions
    // twice.
    contentNotStored_.clear();
    // Lives for one run: snapshots of this run share verdicts, and a later call reads the trees
    // afresh.
    TreeVerdicts verdicts;
    for (const SnapshotID& snapshot : head_) {
        // Read here rather than through rootTree, which takes every failure for an
        // unreadable record: a server that fails now has damaged nothing.
        std::optional<BlobID> root;
        try {
            root =
                BlobID::fromBytes(SnapshotReading::read(snapshot, destination_, cipher_).rootTree);
        } catch (...) {
            if (Verification::isStorageFailure(std::current_exception())) throw;
        }
        // Without a root there is no walk, so such a snapshot adds nothing to the content counts
        // or the reached packs.
        if (!root) {
            problems.push_back({snapshot, localized("its record cannot be read")});
            continue;
        }
        Verdict verdict = verdictBelow(*root, verdicts);
        // The two findings are independent, so one snapshot may appear in both lists. The move
        // takes only the problem's text and leaves the count to be read next.
        if (verdict.problem) problems.push_back({snapshot, std::move(*verdict.problem)});
        if (verdict.contentNotStored > 0)
            contentNotStored_.push_back({snapshot, verdict.contentNotStored});
    }
    return problems;
}

std::vector<Verification::ContentNotStored> RepositoryScan::contentNotStored() {
    return contentNotStored_;
}

std::unordered_set<PackID> RepositoryScan::awaitingIndexFile() {
    return awaiting_;
}

std::unordered_set<PackID> RepositoryScan::awaitingAndReached() {
    return reached_;
}

bool RepositoryScan::placed(const BlobID& blob) {
    // The common case, nothing awaiting an index file, needs no location.
    if (awaiting_.empty()) return index_.contains(blob);
    const auto location = index_.location(blob);
    if (!location) return false;
    // This note is what awaitingAndReached returns later, so a call matters even where its answer
    // is ignored.
    if (awaiting_.contains(location->pack)) reached_.insert(location->pack);
    return true;
}

// Depth first, with the trees being read on a stack on the heap, so that any depth
// of folders is judged; a tree's verdict is known once everything below it is.
RepositoryScan::Verdict RepositoryScan::verdictBelow(const BlobID& tree, TreeVerdicts& verdicts) {
    struct Reading {
        BlobID tree;
        std::vector<TreeObject::Entry> entries;
        std::size_t next = 0;
        // Gathers the tree's own findings and those of its finished children until its last entry
        // is done.
        Verdict verdict;
    };
    std::vector<Reading> readings;
    // The verdict when already known; otherwise the tree is read and waits on the stack.
    const auto enter = [&](const BlobID& id) -> std::optional<Verdict> {
        if (const auto known = verdicts.find(id); known != verdicts.end()) return known->second;
        // An empty verdict stands in until the tree is finished, so meeting the tree again below
        // itself ends there instead of reading it without end.
        verdicts.emplace(id, Verdict{});
        // Called only for its note in `reached_`; whether the tree can be used is judged by the
        // read below.
        placed(id);
        Reading reading{id, {}, 0, {}};
        try {
            reading.entries = TreeObject::decode(blob_(id));
        } catch (...) {
            if (Verification::isStorageFailure(std::current_exception())) throw;
            // The entries stay empty, so this tree is finished on its next turn and the problem
            // travels up to its parent through join.
            reading.verdict.problem = localized("a folder in it cannot be read");
        }
        readings.push_back(std::move(reading));
        return std::nullopt;
    };
    // What lies below joins the verdict of the tree that reaches it.
    const auto join = [](Verdict& into, const Verdict& below) {
        // The first problem stays as the reason, while the counts add up per path: a folder tree
        // with 3 such files, listed under two names, gives its parent 6.
        if (!into.problem) into.problem = below.problem;
        into.contentNotStored += below.contentNotStored;
    };
    if (const auto known = enter(tree)) return *known;
    Verdict verdict;
    while (!readings.empty()) {
        Reading& reading = readings.back();
        if (reading.next == reading.entries.size()) {
            // The map gets its copy before the move empties the verdict, and the pop comes before
            // join so that the back is then the parent. The last verdict moved out is the root's,
            // which is the one returned.
            verdicts[reading.tree] = reading.verdict;
            verdict = std::move(reading.verdict);
            readings.pop_back();
            if (!readings.empty()) join(readings.back().verdict, verdict);
            continue;
        }
        const TreeObject::Entry& entry = reading.entries[reading.next++];
        if (ContentCoverage::lacksContent(entry)) ++reading.verdict.contentNotStored;
        // One reason is enough, so the lookups stop at the first blob without a place. Child trees
        // are still entered afterwards, as their counts are wanted even when a problem is known.
        if (entry.contentBlobs && !reading.verdict.problem) {
            for (const BlobID& blob : *entry.contentBlobs) {
                if (placed(blob)) continue;
                reading.verdict.problem =
                    localized("some of its files' contents are not in any pack");
                break;
            }
        }
        if (entry.childTree) {
            // `reading` may move when the child is pushed: the verdict goes to the back
            // only when it was known already.
            if (auto known = enter(*entry.childTree)) join(readings.back().verdict, *known);
        }
    }
    return verdict;
}

std::vector<SnapshotID> RepositoryScan::snapshotIDs() {
    return head_;
}

std::optional<BlobID> RepositoryScan::rootTree(const SnapshotID& snapshot) {
    const std::optional<SnapshotRecord> record =
        SnapshotReading::record(snapshot, destination_, cipher_);
    if (!record) return std::nullopt;
    // Kept while the record is at hand, so recordedFiles needs no read of its own.
    recordedFiles_.insert_or_assign(snapshot, record->stats.files);
    return BlobID::fromBytes(record->rootTree);
}

std::optional<std::uint64_t> RepositoryScan::recordedFiles(const SnapshotID& snapshot) {
    const auto found = recordedFiles_.find(snapshot);
    // Nothing means rootTree has not read this record, which differs from a record that states 0
    // files.
    if (found == recordedFiles_.end()) return std::nullopt;
    return found->second;
}

std::optional<PackID> RepositoryScan::packOf(const BlobID& blob) {
    // A plain lookup: unlike placed, it leaves `reached_` alone.
    const auto location = index_.location(blob);
    if (!location) return std::nullopt;
    return location->pack;
}

std::vector<BlobID> RepositoryScan::blobsIn(const PackID& pack) {
    return index_.blobsIn(pack);
}

std::vector<DamageAttribution::TreeEntry> RepositoryScan::tree(const BlobID& tree) {
    std::vector<DamageAttribution::TreeEntry> entries;
    // Failures to read or decode go to the caller, where verdictBelow would turn those that are
    // not storage failures into a verdict.
    for (TreeObject::Entry& entry : TreeObject::decode(blob_(tree))) {
        // As the backup counts files: neither folders nor placeholders.
        const bool countsAsFile = entry.entryType != TreeObject::EntryType::directory &&
                                  entry.status != TreeObject::Status::unreadable;
        // An entry without a content list gets an empty one, so the two look alike to attribution.
        entries.push_back({std::move(entry.name),
                           entry.contentBlobs.value_or(std::vector<BlobID>{}), entry.childTree,
                           countsAsFile});
    }
    return entries;
}

}  // namespace tandrel
