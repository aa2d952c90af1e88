/*
 * Carries out pruning's storage work on a real destination: reading the head, index and snapshots,
 * walking folder trees, and writing marks, removal records, heads and index files. Head and index
 * are held in memory, renewed by reloadHeadAndIndex() and replaced again after each successful
 * change, so later calls work on what was last written. Optional callbacks in the parts supply the
 * writer lock, its checks and notifications; one that is unset is skipped or replaced by a
 * default. Removals go through a check that is repeated after a number of removals or a span of
 * time.
 */
#include "repository/prune/RepositoryPruneStore.hpp"

#include "repository/Repository.hpp"
#include "repository/browse/SnapshotReading.hpp"
#include "repository/format/RemovalRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "repository/prune/PruneMarkFiles.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/PresentPacks.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>

namespace tandrel {

// The sentence is read from the member, since the parameter has been moved from by then. Members
// initialise in declaration order, so verdict_ has to be declared before sentence_.
WritingRefused::WritingRefused(RepositoryLock::Verdict verdict)
    : verdict_(std::move(verdict)), sentence_(verdict_.sentence().value_or("")) {}

// Without a lock callback the claim simply succeeds. A refusal throws inside the sweep's guard
// constructor, so the guard's destructor does not run and nothing is released that was not
// claimed.
void RepositoryPruneStore::claimWriting(Date now) {
    if (!parts_.claimWriting) return;
    RepositoryLock::Verdict verdict = parts_.claimWriting(now);
    if (!verdict.mayWrite()) throw WritingRefused(std::move(verdict));
}

void RepositoryPruneStore::keepWriting() {
    if (parts_.keepWriting) parts_.keepWriting();
}

// Called from a destructor, possibly while another error is unwinding, so nothing may escape; a
// callback that throws would end the process.
void RepositoryPruneStore::releaseWriting() noexcept {
    if (parts_.releaseWriting) parts_.releaseWriting();
}

void RepositoryPruneStore::reloadHeadAndIndex() {
    // The stored head, which names what other devices committed since this one looked;
    // a repository without one has committed nothing anywhere.
    std::vector<std::uint8_t> file;
    try {
        file = RepositoryFiles::readWhole(parts_.destination, RepositoryLayout::head(),
                                          RepositoryFormat::Largest::head);
    } catch (const DestinationError& error) {
        // Only a head that does not exist is accepted, and the one held then stays. Any other
        // failure ends the reload, so pruning does not go on with a stale list.
        if (error.kind() != DestinationError::Kind::notFound) throw;
    }
    if (!file.empty()) {
        parts_.head = SignedFile::open<HeadRecord>(file, parts_.cipher.keys(), parts_.cipher);
    }
    // Never merged over the index held: a place in a pack another writer removed since
    // would keep that pack's blobs looking stored, and the packs holding them now unneeded.
    if (parts_.rebuildIndex) {
        parts_.rebuildIndex();
    } else {
        parts_.index = readIndexFiles(parts_.destination, parts_.cipher);
    }
}

// Without a source of holds the answer is an empty set, which counts as no stored holds rather
// than as a failure.
Pruner::Store::Holds RepositoryPruneStore::holds() {
    return parts_.holds ? parts_.holds() : Holds{};
}

std::vector<SnapshotID> RepositoryPruneStore::snapshotIDs() {
    std::vector<SnapshotID> ids;
    ids.reserve(parts_.head.snapshots.size());
    for (const UUID& id : parts_.head.snapshots)
        ids.emplace_back(id);
    return ids;
}

std::vector<Snapshot> RepositoryPruneStore::allSnapshots() {
    std::vector<Snapshot> snapshots;
    for (const SnapshotID& id : snapshotIDs()) {
        const auto record = SnapshotReading::record(id, parts_.destination, parts_.cipher);
        // A snapshot without a usable record is left out here, though snapshotIDs() still names
        // it. A mark then lists it neither as kept nor as prunable, and the sweep, which starts
        // from snapshotIDs(), keeps it.
        if (!record) continue;
        if (auto snapshot = SnapshotReading::snapshot(id, *record))
            snapshots.push_back(std::move(*snapshot));
    }
    return snapshots;
}

StoredSizes RepositoryPruneStore::storedSizes(const std::vector<Snapshot>& of) {
    return Reachability::storedSizes(of, parts_.index, parts_.readBlob);
}

// All or nothing: one snapshot without a readable root ends the call, whatever was gathered
// before. reach() is the form that carries on and names the snapshots that failed.
std::unordered_set<BlobID> RepositoryPruneStore::reachableBlobs(
    const std::unordered_set<SnapshotID>& from) {
    std::unordered_set<BlobID> seen;
    for (const SnapshotID& id : from) {
        const auto root = SnapshotReading::rootTree(id, parts_.destination, parts_.cipher);
        if (!root) throw Pruner::Error::markUnreadable();
        Reachability::collectReachable(*root, seen, parts_.readBlob);
    }
    return seen;
}

namespace {

// The walk of reach(): each tree read once, remembering whether everything below it read.
class ReachWalk {
public:
    // Both references are kept, so the reader and the blob set must outlive the walk.
    ReachWalk(const Reachability::BlobReader& read, std::unordered_set<BlobID>& blobs)
        : read_(read), blobs_(blobs) {}

    // Whether the tree and every tree below it read and decode. Depth first, with the
    // trees being read on a stack on the heap, so that any depth of folders is walked.
    bool walk(const BlobID& top) {
        // One tree part way through: its entries, the position of the next one to visit, and
        // whether all seen so far below it read.
        struct Reading {
            BlobID tree;
            std::vector<TreeObject::Entry> entries;
            std::size_t next = 0;
            bool whole = true;
        };
        // A push can move the elements, so the reference taken in the loop is not used once
        // enter() has run; the loop asks for back() again.
        std::vector<Reading> readings;
        // Whether the tree is known to be whole; nothing while it waits on the stack.
        const auto enter = [&](const BlobID& tree) -> std::optional<bool> {
            // A tree shared by several folders or snapshots is read once; later meetings reuse the
            // verdict.
            if (const auto known = trees_.find(tree); known != trees_.end()) return known->second;
            // Noted before the read, so a tree that does not decode still counts as reached and
            // its pack stays live.
            blobs_.insert(tree);
            // Taken as whole while its walk runs: identifiers are content hashes, so no
            // tree lies below itself.
            trees_.emplace(tree, true);
            try {
                readings.push_back({tree, TreeObject::decode(read_(tree)), 0, true});
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const StorageServiceFailure&) {
                // The storage could not answer now: that says nothing of the tree.
                throw;
            } catch (const std::exception&) {
                // Remembered as broken, so another snapshot using this tree is also reported,
                // without a second read.
                trees_[tree] = false;
                return false;
            }
            return std::nullopt;
        };
        // A top tree already judged, or one that fails at once, leaves the stack empty and needs
        // no loop.
        if (const auto known = enter(top)) return *known;
        bool whole = true;
        while (!readings.empty()) {
            Reading& reading = readings.back();
            if (reading.next == reading.entries.size()) {
                trees_[reading.tree] = reading.whole;
                whole = reading.whole;
                readings.pop_back();
                // Failure climbs one level at each pop. If A holds B and B holds C, and C does not
                // read, B is marked on meeting C, A is marked when B is popped, and the walk
                // returns false.
                if (!whole && !readings.empty()) readings.back().whole = false;
                continue;
            }
            // Advanced before any descent, so that the parent resumes at the next entry once the
            // child is popped.
            const TreeObject::Entry& entry = reading.entries[reading.next++];
            if (entry.contentBlobs)
                blobs_.insert(entry.contentBlobs->begin(), entry.contentBlobs->end());
            if (!entry.childTree) continue;
            // An immediate verdict means nothing was pushed, so back() is still the parent. With
            // no verdict the child is on top, and its result arrives when it is popped.
            if (const auto known = enter(*entry.childTree); known && !*known)
                readings.back().whole = false;
        }
        return whole;
    }

private:
    const Reachability::BlobReader& read_;
    std::unordered_set<BlobID>& blobs_;
    std::unordered_map<BlobID, bool> trees_;
};

}  // namespace

// One walk serves all the snapshots, so folders they share are read once. Blobs found under a
// snapshot that reads only in part stay in the set. If its missing trees read again before the
// sweep, the set can grow and the digest no longer match the mark.
Pruner::Store::Reached RepositoryPruneStore::reach(const std::unordered_set<SnapshotID>& from) {
    Reached reached;
    ReachWalk walk(parts_.readBlob, reached.blobs);
    for (const SnapshotID& id : from) {
        std::optional<BlobID> root;
        try {
            root = SnapshotReading::rootTree(id, parts_.destination, parts_.cipher);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const StorageServiceFailure&) {
            // Passed on rather than counted as an unreadable snapshot, since an outage says
            // nothing about the data.
            throw;
        } catch (const std::exception&) {
        }
        if (!root || !walk.walk(*root)) reached.unreadable.push_back(id);
    }
    return reached;
}

// Answers from the index held in memory and does not ask whether the pack still exists.
std::optional<PackID> RepositoryPruneStore::packOf(const BlobID& blob) {
    const auto location = parts_.index.location(blob);
    if (!location) return std::nullopt;
    return location->pack;
}

std::unordered_set<PackID> RepositoryPruneStore::presentPackIDs() {
    const std::vector<PackID> present = presentPacks(parts_.destination);
    return {present.begin(), present.end()};
}

std::optional<std::int64_t> RepositoryPruneStore::packSize(const PackID& pack) {
    return parts_.destination.size(RepositoryLayout::pack(pack));
}

void RepositoryPruneStore::writeMark(const Pruner::Mark& mark) {
    PruneMarkFiles::write(mark, parts_.destination, parts_.cipher);
}

std::optional<Pruner::Mark> RepositoryPruneStore::latestMark() {
    return PruneMarkFiles::latest(parts_.destination, parts_.cipher);
}

void RepositoryPruneStore::removeMarksOtherThan(const UUID& runID) noexcept {
    PruneMarkFiles::removeOthers(runID, parts_.destination);
}

void RepositoryPruneStore::removeMark(const UUID& runID) {
    PruneMarkFiles::remove(runID, parts_.destination);
}

void RepositoryPruneStore::recordRemoval(const std::vector<SnapshotID>& removed, const UUID& runID,
                                         Date now) {
    // The same number that the setHead() following it will write: with the held head at 7, both
    // the record and the new head carry 8.
    writeRemoval(removed, runID, parts_.head.counter + 1, now);
}

void RepositoryPruneStore::writeRemoval(const std::vector<SnapshotID>& removed, const UUID& runID,
                                        std::uint64_t counter, Date now) {
    RemovalRecord record;
    record.runID = runID;
    record.removedAt = now;
    record.counter = counter;
    for (const SnapshotID& id : removed)
        record.removedSnapshots.push_back(id.value());
    // Checked right before the write, so a claim lost during the preceding reads stops the record.
    if (parts_.confirmWriting) parts_.confirmWriting();
    Repository::write(SignedFile::seal(record, parts_.cipher.keys(), parts_.cipher),
                      RepositoryLayout::removal(runID), parts_.destination);
}

void RepositoryPruneStore::setHead(const std::vector<SnapshotID>& to, Date now) {
    setHeadAbove(to, 0, now);
}

void RepositoryPruneStore::setHeadAbove(const std::vector<SnapshotID>& to, std::uint64_t above,
                                        Date now) {
    std::vector<UUID> snapshots;
    snapshots.reserve(to.size());
    for (const SnapshotID& id : to)
        snapshots.push_back(id.value());
    HeadRecord head(
        std::max(parts_.head.counter, above) + 1, std::move(snapshots), now,
        std::vector<std::uint8_t>(parts_.device.bytes().begin(), parts_.device.bytes().end()));
    if (parts_.confirmWriting) parts_.confirmWriting();
    // The list written is this store's list changed: it must still be the one stored,
    // or a version another writer listed since would drop out of it.
    std::vector<std::uint8_t> stored;
    try {
        stored = RepositoryFiles::readWhole(parts_.destination, RepositoryLayout::head(),
                                            RepositoryFormat::Largest::head);
    } catch (const DestinationError& error) {
        // With no stored head there is nothing to compare, and the new one is written as the
        // first.
        if (error.kind() != DestinationError::Kind::notFound) throw;
    }
    if (!stored.empty() &&
        SignedFile::open<HeadRecord>(stored, parts_.cipher.keys(), parts_.cipher).counter !=
            parts_.head.counter) {
        throw Repository::Error::headChanged();
    }
    Repository::write(SignedFile::seal(head, parts_.cipher.keys(), parts_.cipher),
                      RepositoryLayout::head(), parts_.destination);
    // Replaced only after the write succeeds; after a failure the next attempt still compares with
    // the old counter.
    parts_.head = std::move(head);
}

// Limits how often the claim is read back while many files are removed. With a limit of 3, three
// removals share one reading and the fourth takes a new one, or sooner once the time allowed has
// passed. The steady clock keeps changes of the wall clock out of this.
void RepositoryPruneStore::confirmRemoving() {
    if (removalsSinceReading_ >= removalsPerReading ||
        std::chrono::steady_clock::now() - readAt_ >
            std::chrono::duration<double>(secondsPerReading)) {
        confirmRemovingNow();
    }
    ++removalsSinceReading_;
}

void RepositoryPruneStore::confirmRemovingNow() {
    if (!parts_.confirmRemoving) return;
    // If this throws, the count and time stay as they were, so a failed reading is not recorded as
    // a fresh one.
    parts_.confirmRemoving();
    removalsSinceReading_ = 0;
    readAt_ = std::chrono::steady_clock::now();
}

// The lock is renewed and the claim confirmed before the file goes, since a removal cannot be
// taken back.
void RepositoryPruneStore::removeSnapshotRecord(const SnapshotID& snapshot) {
    if (parts_.keepWriting) parts_.keepWriting();
    confirmRemoving();
    parts_.destination.remove(RepositoryLayout::snapshot(snapshot));
}

void RepositoryPruneStore::rewriteIndex(const std::unordered_set<PackID>& excluding) {
    if (parts_.keepWriting) parts_.keepWriting();
    // The index rewrite drops what removed packs held: a claim another computer took
    // meanwhile may be counting on those entries.
    confirmRemovingNow();
    // The qualified name is needed because the member function hides the free one. Storing the
    // result keeps later lookups in step with the index files just written.
    parts_.index =
        tandrel::rewriteIndex(parts_.index, excluding, parts_.destination, parts_.cipher);
    if (parts_.indexFlushed) parts_.indexFlushed();
    // And read back again before the first pack goes: a claim taken while the index was
    // rewritten may have read the index as it was, naming those packs.
    removalsSinceReading_ = removalsPerReading;
}

void RepositoryPruneStore::removePack(const PackID& pack) {
    if (parts_.keepWriting) parts_.keepWriting();
    confirmRemoving();
    parts_.destination.remove(RepositoryLayout::pack(pack));
    // Reached only after a successful removal; a refusal by the storage throws past it, and the
    // pack is not announced as gone.
    if (parts_.packRemoved) parts_.packRemoved(pack);
}

// Damage is recorded by blob, so several records can name one pack and fold into one entry here.
// These are only suspects: salvage() reads the bytes and decides.
std::unordered_set<PackID> RepositoryPruneStore::packsRecordedDamaged() {
    std::unordered_set<PackID> packs;
    if (!parts_.damage) return packs;
    for (const DamagedBlob& damaged : parts_.damage->blobs())
        packs.insert(damaged.pack);
    return packs;
}

std::optional<std::vector<std::uint8_t>> RepositoryPruneStore::packBytes(const PackID& pack) {
    try {
        return RepositoryFiles::readWhole(parts_.destination, RepositoryLayout::pack(pack),
                                          RepositoryFormat::Largest::pack);
    } catch (const DestinationError& error) {
        // A missing pack is an ordinary answer, while other failures are passed on so that they do
        // not look like a missing pack.
        if (error.kind() == DestinationError::Kind::notFound) return std::nullopt;
        throw;
    }
}

// No result covers both a pack that is gone and one that passes its check; in either case there is
// nothing to rescue. A result means the check failed, and it sorts the given blobs into those that
// open and those that do not.
std::optional<Pruner::Store::Salvage> RepositoryPruneStore::salvage(
    const PackID& pack, const std::vector<BlobID>& blobs) {
    const std::optional<std::vector<std::uint8_t>> bytes = packBytes(pack);
    if (!bytes) return std::nullopt;
    try {
        PackReader::check(*bytes, pack, parts_.cipher);
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // Running out of memory is not damage and must not lead to a rewrite.
        throw;
    } catch (const std::exception&) {
        // Damaged: each blob is sealed on its own, so the others may still open.
    }
    Salvage salvage;
    for (const BlobID& blob : blobs) {
        const auto location = parts_.index.location(blob);
        // A blob the index now places in another pack counts as not opening here, which makes the
        // callers leave this pack alone.
        if (location && location->pack == pack &&
            PackReader::opens(*bytes, location->entry, parts_.cipher)) {
            salvage.opening.push_back(blob);
            // Adds lengths as they lie in the pack: entries of 120 and 80 bytes give 200.
            salvage.openingBytes += location->entry.length;
        } else {
            salvage.notOpening.push_back(blob);
        }
    }
    return salvage;
}

std::int64_t RepositoryPruneStore::storeAgain(const PackID& pack,
                                              const std::vector<BlobID>& blobs) {
    if (!parts_.storeAgain) return Pruner::Store::storeAgain(pack, blobs);
    const std::optional<std::vector<std::uint8_t>> bytes = packBytes(pack);
    if (!bytes) throw DestinationError::notFound(RepositoryLayout::pack(pack));
    // Every copy is gathered before anything is written, so one blob that fails to open throws
    // with no new pack begun.
    std::vector<SealedCopy> copies;
    copies.reserve(blobs.size());
    for (const BlobID& blob : blobs) {
        const auto location = parts_.index.location(blob);
        // Read the moment before the copy, as the bytes stand now.
        if (!location || location->pack != pack ||
            !PackReader::opens(*bytes, location->entry, parts_.cipher)) {
            throw PackFile::Error::blobNotPresent(blob);
        }
        // The stored bytes are copied as they are, without sealing them again: offset 64 and
        // length 100 take bytes 64 to 163.
        const auto begin = bytes->begin() + static_cast<std::ptrdiff_t>(location->entry.offset);
        copies.push_back({blob, location->entry.type,
                          std::vector<std::uint8_t>(begin, begin + location->entry.length)});
    }
    if (parts_.keepWriting) parts_.keepWriting();
    // Reads the claim afresh whatever the count says, after the checking of the blobs, which may
    // have taken a while.
    confirmRemovingNow();
    return parts_.storeAgain(copies);
}

}  // namespace tandrel
