/*
 * Drives pruning through its two phases against an in-memory repository and checks what goes, in
 * which order, and when it refuses. Marking records the packs and snapshots that retention no
 * longer needs; sweeping, a week later at the earliest, compares that mark with the present state
 * and removes what is still unneeded. The fake store keeps head, records, index and packs apart,
 * so a test can change one of them between the phases, and it logs changes for checking their
 * order. Apart from the empty repository, the tests start from threeSnapshots and keep the newest
 * two.
 */
#include "repository/prune/Pruner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace tandrel::prunerTests {
namespace {

constexpr double day = 86400;
constexpr double week = 7 * day;

// The number sits in the last byte and the rest is zero, so equal numbers give equal IDs.
// FakeRepository reads byte 15 back as the key of its records, so the two have to stay in step.
SnapshotID snapshot(std::uint8_t number) {
    UUID::Bytes bytes{};
    bytes[15] = number;
    return SnapshotID(UUID(bytes));
}

BlobID blob(char name) {
    BlobID::Bytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(name);
    return BlobID(bytes);
}

// The number goes in the first byte, where packSize, removePack and the check of a mark's
// candidates read it back.
PackID pack(std::uint8_t number) {
    PackID::Bytes bytes{};
    bytes[0] = number;
    return PackID(bytes);
}

// Uses one moment for both dates. With Date(1), as the sweep test has it, the hold covers snapshot
// 1, created at Date(0).
RetentionHold holdBefore(Date moment) {
    return RetentionHold(HoldID(UUID::random()), HoldReason::anomalyDetected(), moment, moment,
                         std::nullopt);
}

// A type of its own, unrelated to Pruner::Error, so a test can tell that a failure of the store
// came through the sweep unchanged.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A repository reduced to what pruning sees: snapshots with the blobs they reach,
// an index, packs with sizes, marks and a log of every change, with switches for
// the failures that matter.
class FakeRepository final : public Pruner::Store {
public:
    struct Stored {
        Date createdAt;
        std::unordered_set<BlobID> reaches;
    };
    // Kept apart from head, because a sweep takes a snapshot off the head first and removes its
    // record afterwards.
    std::map<std::uint8_t, Stored> records;
    std::vector<SnapshotID> head;
    std::unordered_map<BlobID, PackID> index;
    // Holds packs whether or not the index knows them, which is how an unindexed pack such as 4
    // can exist.
    std::map<std::uint8_t, std::int64_t> packs;  // on the destination, with sizes
    std::vector<Pruner::Mark> marks;
    std::vector<std::string> log;
    // Holds found in the repository itself, as opposed to those a caller passes to mark or sweep.
    Holds storedHolds;
    bool lockedByAnotherDevice = false;
    // Lets tests see that the claim was given up again, also after a sweep that threw.
    bool locked = false;
    // When set, each pack removal throws with this text. The type thrown is the same in every
    // case, so the text alone tells a retention refusal from another failure.
    std::optional<std::string> packRemovalFailure;
    int reloads = 0;
    // Snapshots whose folder lists do not read: a walk from them fails.
    std::set<std::uint8_t> unreadableTrees;

    // Appends to the head without looking for duplicates: committing a number twice would replace
    // its record but list it twice.
    void commit(std::uint8_t number, Date createdAt, std::unordered_set<BlobID> reaches) {
        records.insert_or_assign(number, Stored{createdAt, std::move(reaches)});
        head.push_back(snapshot(number));
    }
    // The size is that of the whole pack and is replaced, not added to: storing c and then d in
    // pack 3 leaves it at 100, not 200.
    void store(char name, std::uint8_t packNumber, std::int64_t size = 100) {
        index.insert_or_assign(blob(name), pack(packNumber));
        packs.insert_or_assign(packNumber, size);
    }

    void claimWriting(Date) override {
        // Throws before the flag is set, so a refused claim leaves nothing to release.
        if (lockedByAnotherDevice) throw std::runtime_error("another device is writing");
        locked = true;
    }
    void releaseWriting() noexcept override { locked = false; }
    void reloadHeadAndIndex() override { ++reloads; }
    Holds holds() override { return storedHolds; }
    std::vector<SnapshotID> snapshotIDs() override { return head; }
    std::vector<Snapshot> allSnapshots() override {
        std::vector<Snapshot> snapshots;
        for (const SnapshotID& id : head) {
            const std::uint8_t number = id.value().bytes()[15];
            // A head entry without a record is passed over here, whereas reachableBlobs throws for
            // it.
            if (!records.contains(number)) continue;
            snapshots.emplace_back(id, number, DeviceID(DeviceID::Bytes{}), "Mac", std::nullopt,
                                   records.at(number).createdAt, BlobID(BlobID::Bytes{}),
                                   std::vector<SnapshotSource>{}, SnapshotStats{},
                                   std::set<SnapshotFlag>{}, std::nullopt);
        }
        return snapshots;
    }
    StoredSizes storedSizes(const std::vector<Snapshot>&) override { return {}; }
    // One snapshot that can't be walked fails the whole call, with no partial set and no word on
    // which one it was. To name the culprit, the caller has to find it by other means.
    std::unordered_set<BlobID> reachableBlobs(const std::unordered_set<SnapshotID>& from) override {
        std::unordered_set<BlobID> reached;
        for (const SnapshotID& id : from) {
            const auto record = records.find(id.value().bytes()[15]);
            if (record == records.end() || unreadableTrees.contains(record->first))
                throw Pruner::Error::markUnreadable();
            reached.insert(record->second.reaches.begin(), record->second.reaches.end());
        }
        return reached;
    }
    std::optional<PackID> packOf(const BlobID& id) override {
        const auto location = index.find(id);
        if (location == index.end()) return std::nullopt;
        return location->second;
    }
    // Answers from the destination's packs and not from the index, so packs that no index entry
    // names are seen too.
    std::unordered_set<PackID> presentPackIDs() override {
        std::unordered_set<PackID> present;
        for (const auto& [number, size] : packs)
            present.insert(pack(number));
        return present;
    }
    std::optional<std::int64_t> packSize(const PackID& id) override {
        const auto found = packs.find(id.bytes()[0]);
        if (found == packs.end()) return std::nullopt;
        return found->second;
    }
    // Adds to the marks already there; older ones go only when removeMarksOtherThan is called.
    void writeMark(const Pruner::Mark& mark) override {
        marks.push_back(mark);
        log.push_back("writeMark");
    }
    std::optional<Pruner::Mark> latestMark() override {
        std::optional<Pruner::Mark> latest;
        for (const auto& mark : marks) {
            // Strictly greater, so of two marks with the same moment the one written first is
            // returned.
            if (!latest || mark.markedAt > latest->markedAt) latest = mark;
        }
        return latest;
    }
    // Not logged, unlike the other changes, so replacing an older mark shows up in the log as
    // nothing more than "writeMark".
    void removeMarksOtherThan(const UUID& runID) noexcept override {
        std::erase_if(marks, [&](const Pruner::Mark& mark) { return mark.runID != runID; });
    }
    void removeMark(const UUID& runID) override {
        std::erase_if(marks, [&](const Pruner::Mark& mark) { return mark.runID == runID; });
        log.push_back("removeMark");
    }
    void setHead(const std::vector<SnapshotID>& to, Date) override {
        head = to;
        log.push_back("setHead");
    }
    void removeSnapshotRecord(const SnapshotID& id) override {
        records.erase(id.value().bytes()[15]);
        log.push_back("removeSnapshot " + std::to_string(id.value().bytes()[15]));
    }
    void rewriteIndex(const std::unordered_set<PackID>& excluding) override {
        // Drops each blob located in an excluded pack; the packs themselves stay until removePack.
        std::erase_if(index,
                      [&](const auto& location) { return excluding.contains(location.second); });
        std::vector<int> numbers;
        for (const PackID& id : excluding)
            numbers.push_back(id.bytes()[0]);
        // The excluded set has no fixed order, so the numbers are sorted to give a stable entry
        // such as "rewriteIndex 1 4".
        std::sort(numbers.begin(), numbers.end());
        std::string entry = "rewriteIndex";
        for (int number : numbers)
            entry += " " + std::to_string(number);
        log.push_back(entry);
    }
    void removePack(const PackID& id) override {
        // Logged before the possible failure, so a refused attempt leaves an entry too. A log
        // without "removePack" therefore means that none was even tried.
        log.push_back("removePack " + std::to_string(id.bytes()[0]));
        if (packRemovalFailure) throw Refusal(*packRemovalFailure);
        packs.erase(id.bytes()[0]);
    }
};

// Three snapshots a day apart: 1 reaches a, 2 reaches b and c, 3 reaches c and d.
// Pack 1 holds a, pack 2 b, pack 3 c and d; pack 4 is on the destination but in no
// index. Keeping the newest two lets snapshot 1, pack 1 and pack 4 go.
FakeRepository threeSnapshots() {
    FakeRepository repository;
    repository.commit(1, Date(0), {blob('a')});
    repository.commit(2, Date(day), {blob('b'), blob('c')});
    repository.commit(3, Date(2 * day), {blob('c'), blob('d')});
    repository.store('a', 1, 111);
    repository.store('b', 2);
    repository.store('c', 3);
    repository.store('d', 3);
    // Put straight into the map, since store() would also add an index entry. Packs 1 and 4
    // together take 111 + 44 = 155 bytes, the figure the reports are checked against.
    repository.packs[4] = 44;
    return repository;
}

// Day 3, one day after the newest snapshot; the earliest sweep is then on day 10.
const Date markTime(3 * day);

TEST(PrunerMark, NamesWholePacksNoRetainedSnapshotReachesAndReplacesOlderMarks) {
    FakeRepository repository = threeSnapshots();
    // Keeping five of three snapshots makes none prunable, so this mark differs from the next one
    // and can't be mistaken for it.
    Pruner().mark(repository, RetentionPolicy::lastN(5), {}, Date(day));  // an older plan

    const auto report = Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);

    ASSERT_EQ(repository.marks.size(), 1U);
    const Pruner::Mark& mark = repository.marks.front();
    EXPECT_EQ(mark.runID, report.runID);
    EXPECT_EQ(mark.markedAt, markTime);
    EXPECT_EQ(mark.prunableSnapshots, std::vector<UUID>{snapshot(1).value()});
    EXPECT_EQ(mark.retainedSnapshots.size(), 2U);
    std::vector<std::uint8_t> candidates;
    // The first byte of a candidate is the number given to pack().
    for (const auto& candidate : mark.candidates)
        candidates.push_back(candidate[0]);
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::uint8_t>{1, 4}));
    // The digest covers what the kept snapshots 2 and 3 reach, b, c and d; blob a, reached by
    // snapshot 1 alone, is left out.
    EXPECT_EQ(mark.reachableDigest, Pruner::digest({blob('b'), blob('c'), blob('d')}));

    EXPECT_EQ(report.candidatePacks, 2);
    EXPECT_EQ(report.candidateBytes, 155);
    EXPECT_EQ(report.retainedSnapshots, 2);
    EXPECT_EQ(report.prunableSnapshots, 1);
    EXPECT_EQ(report.sweepAllowedFrom, markTime.addingTimeInterval(604800));
    // Nothing but marks changed.
    EXPECT_EQ(repository.log, (std::vector<std::string>{"writeMark", "writeMark"}));
}

// With no snapshot to keep, nothing is reachable: the digest is that of the empty set and pack 9
// is needed by nobody.
TEST(PrunerMark, AnEmptyRepositoryStillGetsAMarkAndEveryPackIsACandidate) {
    FakeRepository repository;
    repository.packs[9] = 10;
    const auto report = Pruner().mark(repository, RetentionPolicy::latestOnly(), {}, markTime);
    EXPECT_EQ(report.candidatePacks, 1);
    EXPECT_EQ(report.retainedSnapshots + report.prunableSnapshots, 0);
    EXPECT_EQ(repository.marks.at(0).reachableDigest, Pruner::digest({}));
}

TEST(PrunerMark, RefusesWithoutWritingWhenProtectionOrTheIndexIsIncomplete) {
    FakeRepository damagedHold = threeSnapshots();
    // A single unreadable record is enough to refuse, since it might protect any of the snapshots.
    damagedHold.storedHolds.unreadable = 1;
    EXPECT_EQ(Pruner::Error::protectionRecordDamaged().kind(),
              Pruner::Error::Kind::protectionRecordDamaged);
    try {
        Pruner().mark(damagedHold, RetentionPolicy::lastN(2), {}, markTime);
        FAIL();
    } catch (const Pruner::Error& error) {
        EXPECT_EQ(error, Pruner::Error::protectionRecordDamaged());
    }

    // A retained content blob the index places nowhere: its pack would lose all protection.
    FakeRepository unindexed = threeSnapshots();
    unindexed.index.erase(blob('d'));
    // EXPECT_THROW checks the type only, so the inner handler compares the error itself and throws
    // it on.
    EXPECT_THROW(
        {
            try {
                Pruner().mark(unindexed, RetentionPolicy::lastN(2), {}, markTime);
            } catch (const Pruner::Error& error) {
                EXPECT_EQ(error, Pruner::Error::markUnreadable());
                throw;
            }
        },
        Pruner::Error);
    EXPECT_TRUE(damagedHold.marks.empty());
    EXPECT_TRUE(unindexed.marks.empty());
}

// Returns the error a sweep ended with, so tests can compare it in one line. If the sweep
// succeeds, the test is already marked as failed, and the noMark returned is there only to have a
// value. Exceptions other than Pruner::Error pass through.
Pruner::Error sweepError(FakeRepository& repository, Date now,
                         std::vector<RetentionHold> holds = {}) {
    try {
        Pruner().sweep(repository, RetentionPolicy::lastN(2), holds, now);
    } catch (const Pruner::Error& error) {
        return error;
    }
    ADD_FAILURE() << "the sweep went ahead";
    return Pruner::Error::noMark();
}

// A kept snapshot whose folder list does not read may need any pack: the mark names
// no candidate and names that snapshot, and the sweep still lets the due snapshots go
// but removes no pack, also when the folder list stops reading after the mark.
TEST(PrunerMark, AKeptSnapshotWhoseFolderListDoesNotReadKeepsEveryPack) {
    for (const bool afterTheMark : {false, true}) {
        SCOPED_TRACE(afterTheMark ? "unreadable after the mark" : "unreadable at the mark");
        FakeRepository repository = threeSnapshots();
        if (!afterTheMark) repository.unreadableTrees.insert(2);
        const auto report = Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);
        if (!afterTheMark) {
            EXPECT_EQ(report.candidatePacks, 0);
            ASSERT_EQ(report.unreadableSnapshots.size(), 1U);
            EXPECT_EQ(report.unreadableSnapshots[0].snapshot, snapshot(2));
            EXPECT_EQ(report.unreadableSnapshots[0].createdAt, Date(day));
            // plan gets only the repository, so everything in the report, unreadable snapshots and
            // their dates included, has to be recoverable from what is stored.
            EXPECT_EQ(Pruner().plan(repository), report);
            EXPECT_EQ(repository.marks.at(0).unreadableSnapshots,
                      std::vector<UUID>{snapshot(2).value()});
        } else {
            EXPECT_EQ(report.candidatePacks, 2);
            // The fake answers the walk from snapshot 3 with markUnreadable, yet the sweep has to
            // report reachableSetChanged: the mark was made when all could be read, so its digest
            // can no longer be confirmed.
            repository.unreadableTrees.insert(3);
        }
        try {
            const auto swept = Pruner().sweep(repository, RetentionPolicy::lastN(2), {},
                                              markTime.addingTimeInterval(week));
            if (afterTheMark) FAIL() << "the reachable set changed since the mark";
            // Snapshot 1 goes even so, because dropping a due snapshot doesn't depend on the
            // unreadable folder list; only the packs have to stay.
            EXPECT_EQ(swept.snapshotsDeleted, 1);
            EXPECT_EQ(swept.packsDeleted, 0);
        } catch (const Pruner::Error& error) {
            EXPECT_TRUE(afterTheMark);
            EXPECT_EQ(error, Pruner::Error::reachableSetChanged());
        }
        for (const std::string& entry : repository.log)
            EXPECT_FALSE(entry.starts_with("removePack")) << entry;
        EXPECT_EQ(repository.packs.size(), 4U);
    }
}

// The mark is made at 259200 seconds, so the wait ends at 259200 + 604800 = 864000: a sweep at
// 863999 is refused and one at 864000 goes ahead. The refusal carries the end of the wait, changes
// nothing and gives the claim back.
TEST(PrunerSweep, WaitsAWeekFromTheMarkToTheSecond) {
    FakeRepository repository = threeSnapshots();
    EXPECT_EQ(sweepError(repository, markTime), Pruner::Error::noMark());

    Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);
    const Date until = markTime.addingTimeInterval(week);
    EXPECT_EQ(sweepError(repository, until.addingTimeInterval(-1)),
              Pruner::Error::stillCooling(until));
    EXPECT_EQ(repository.log, std::vector<std::string>{"writeMark"});
    EXPECT_FALSE(repository.locked);

    Pruner().sweep(repository, RetentionPolicy::lastN(2), {}, until);
    EXPECT_TRUE(repository.marks.empty());
}

// Each step removes a reference before the thing it refers to: head entry, record, index entries,
// packs. A sweep cut short thus leaves unused data behind, not a head or index pointing at
// something missing. The mark goes last, so until then the sweep can be repeated from it.
TEST(PrunerSweep, RemovesHeadEntryRecordsIndexPacksAndMarkInThatOrder) {
    FakeRepository repository = threeSnapshots();
    Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);
    repository.log.clear();

    const auto report = Pruner().sweep(repository, RetentionPolicy::lastN(2), {},
                                       markTime.addingTimeInterval(week));

    EXPECT_EQ(repository.head, (std::vector<SnapshotID>{snapshot(2), snapshot(3)}));
    EXPECT_EQ(repository.log[0], "setHead");
    EXPECT_EQ(repository.log[1], "removeSnapshot 1");
    EXPECT_EQ(repository.log[2], "rewriteIndex 1 4");
    EXPECT_EQ(repository.log.back(), "removeMark");
    EXPECT_EQ(repository.packs.size(), 2U);
    EXPECT_EQ(repository.reloads, 1);
    EXPECT_FALSE(repository.locked);
    // Two packs, 111 + 44 = 155 bytes and one snapshot; the remaining counts are zero.
    EXPECT_EQ(report, (Pruner::SweepReport{2, 155, 1, 0, 0, 0, 0}));
}

TEST(PrunerSweep, SparesWhatANewerSnapshotOrALaterHoldNeeds) {
    FakeRepository repository = threeSnapshots();
    Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);
    // A backup after the mark reuses blob a of candidate pack 1.
    repository.commit(4, Date(4 * day), {blob('a'), blob('d')});

    auto report = Pruner().sweep(repository, RetentionPolicy::lastN(2), {},
                                 markTime.addingTimeInterval(week));
    EXPECT_EQ(report.packsSpared, 1);
    EXPECT_EQ(report.packsDeleted, 1);
    EXPECT_TRUE(repository.packs.contains(1));
    EXPECT_EQ(repository.head.back(), snapshot(4));

    // A hold placed after the mark, stored in the repository, keeps snapshot 1.
    FakeRepository held = threeSnapshots();
    Pruner().mark(held, RetentionPolicy::lastN(2), {}, markTime);
    // Placed in the store and not passed to sweep, so the sweep has to read the holds again and
    // can't rely on those known at the mark.
    held.storedHolds.active.push_back(holdBefore(Date(1)));
    report = Pruner().sweep(held, RetentionPolicy::lastN(2), {}, markTime.addingTimeInterval(week));
    EXPECT_EQ(report.snapshotsDeleted, 0);
    EXPECT_EQ(report.packsSpared, 1);
    EXPECT_EQ(held.head.size(), 3U);
    EXPECT_TRUE(held.records.contains(1));
    EXPECT_TRUE(held.packs.contains(1));
    // With no snapshot left to drop, the head isn't written at all.
    EXPECT_EQ(std::count(held.log.begin(), held.log.end(), "setHead"), 0);
}

TEST(PrunerSweep, RetentionRefusalsAreCountedAndOtherFailuresKeepTheMark) {
    FakeRepository repository = threeSnapshots();
    Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);
    // The wording marks this as a retention refusal, which the sweep counts for each pack before
    // carrying on with the next.
    repository.packRemovalFailure = "the bucket is holding this until its retention expires";
    const auto report = Pruner().sweep(repository, RetentionPolicy::lastN(2), {},
                                       markTime.addingTimeInterval(week));
    EXPECT_EQ(report.packsHeld, 2);
    EXPECT_EQ(report.packsDeleted, 0);
    // The bytes of held packs are counted here, 111 + 44, although both packs are still on the
    // destination.
    EXPECT_EQ(report.bytesReclaimed, 155);
    EXPECT_TRUE(repository.marks.empty());

    FakeRepository failing = threeSnapshots();
    Pruner().mark(failing, RetentionPolicy::lastN(2), {}, markTime);
    failing.packRemovalFailure = "the disk went away";
    EXPECT_THROW(
        Pruner().sweep(failing, RetentionPolicy::lastN(2), {}, markTime.addingTimeInterval(week)),
        Refusal);
    // The mark is kept, so the sweep can be run again without another week's wait.
    EXPECT_EQ(failing.marks.size(), 1U);
    EXPECT_FALSE(failing.locked);
    // Once the disk is back, sweeping the same mark again finishes the job.
    failing.packRemovalFailure.reset();
    // By now snapshot 1 and the index entries of the packs are gone already, and the second run
    // has to accept that. Both packs are still there, since the first removal ended the earlier
    // run.
    const auto again =
        Pruner().sweep(failing, RetentionPolicy::lastN(2), {}, markTime.addingTimeInterval(week));
    EXPECT_EQ(again.packsDeleted, 2);
    EXPECT_TRUE(failing.marks.empty());
}

TEST(PrunerSweep, RefusesBeforeChangingAnythingWhenTheRepositoryMovedOn) {
    const Date later = markTime.addingTimeInterval(week);
    FakeRepository changed = threeSnapshots();
    Pruner().mark(changed, RetentionPolicy::lastN(2), {}, markTime);
    // Snapshot 2 is one the mark retained. It now reaches a as well, so the set is a, b, c, d
    // against a digest of b, c, d, and pack 1 would no longer be free to go.
    changed.records.at(2).reaches.insert(blob('a'));
    EXPECT_EQ(sweepError(changed, later), Pruner::Error::reachableSetChanged());

    FakeRepository locked = threeSnapshots();
    Pruner().mark(locked, RetentionPolicy::lastN(2), {}, markTime);
    locked.lockedByAnotherDevice = true;
    // The failure from claimWriting comes through as it is and isn't turned into a Pruner::Error.
    EXPECT_THROW(Pruner().sweep(locked, RetentionPolicy::lastN(2), {}, later), std::runtime_error);

    FakeRepository damagedHold = threeSnapshots();
    Pruner().mark(damagedHold, RetentionPolicy::lastN(2), {}, markTime);
    damagedHold.storedHolds.unreadable = 2;
    EXPECT_EQ(sweepError(damagedHold, later), Pruner::Error::protectionRecordDamaged());

    for (FakeRepository* repository : {&changed, &locked, &damagedHold}) {
        // The one entry is from marking, so no refused sweep touched the head, records, index,
        // packs or mark.
        EXPECT_EQ(repository->log, std::vector<std::string>{"writeMark"});
        EXPECT_EQ(repository->marks.size(), 1U);
        EXPECT_FALSE(repository->locked);
    }
}

TEST(PrunerSweep, LeavesIndexAloneWhenNoPackGoes) {
    FakeRepository repository = threeSnapshots();
    // Taken away before marking, which leaves pack 1 as the only candidate.
    repository.packs.erase(4);
    Pruner().mark(repository, RetentionPolicy::lastN(2), {}, markTime);
    repository.packs.erase(1);  // already gone from the destination
    repository.log.clear();
    const auto report = Pruner().sweep(repository, RetentionPolicy::lastN(2), {},
                                       markTime.addingTimeInterval(week));
    // A candidate that has vanished counts neither as deleted nor towards the bytes, and needs no
    // index rewrite; snapshot 1 is dropped all the same.
    EXPECT_EQ(report, (Pruner::SweepReport{0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(repository.log,
              (std::vector<std::string>{"setHead", "removeSnapshot 1", "removeMark"}));
}

}  // namespace
}  // namespace tandrel::prunerTests
