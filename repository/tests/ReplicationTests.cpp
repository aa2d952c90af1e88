/*
 * Runs whole replications from the fixture's primary into scratch folders, then compares the
 * reports, the files and the signed records. Wrapper destinations stand between a run and the real
 * folder to commit midway, falsify a listing, damage reads or check writes on the location's side.
 * Much of the suite turns on one rule: the copy's head takes over the primary's snapshots only
 * after the packs have arrived and passed their check. The call numbers given to the fault
 * injector follow the order in which a run touches files, so they have to be counted again when
 * that order changes.
 */
#include <gtest/gtest.h>

#include "ReplicationFixture.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/format/CheckedPacksRecord.hpp"
#include "repository/replicate/CopyChecks.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/verify/IndexRebuild.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <algorithm>
#include <functional>

namespace tandrel::replicationTests {
namespace {

using namespace testing;

// Passes every call on, but runs a hook once after the first read of one path (a
// backup committing on the primary while a run reads it), and lists what `listing`
// answers where it answers (a hostile listing).
class HookedDestination final : public ForwardingDestination {
public:
    // With a null hook the object only records opened paths and, if set, answers from `listing`.
    HookedDestination(std::shared_ptr<Destination> underlying, RepoPath watched,
                      std::function<void()> hook)
        : ForwardingDestination(std::move(underlying)),
          watched_(std::move(watched)),
          hook_(std::move(hook)) {}

    // The real read finishes first, so the caller receives the bytes from before the hook's
    // change. readAtMost() does the same, so the hook fires whichever of the two calls reads the
    // path.
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        ForwardingDestination::readInto(path, range, into);
        afterRead(path);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        auto bytes = ForwardingDestination::readAtMost(path, most);
        afterRead(path);
        return bytes;
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        // Noted before the call is passed on, so an open that throws is listed too.
        opened.push_back(path);
        return ForwardingDestination::openWrite(path);
    }
    std::vector<RepoPath> list(const RepoPath& path) override {
        // An answer of nullopt falls through to the real listing, while an empty vector counts as
        // an answer and lists nothing.
        if (listing) {
            if (auto answer = listing(path)) return *answer;
        }
        return ForwardingDestination::list(path);
    }

    std::function<std::optional<std::vector<RepoPath>>(const RepoPath&)> listing;
    std::vector<RepoPath> opened;  // every path a writer was opened for, in order

private:
    void afterRead(const RepoPath& path) {
        // The exchange empties hook_ before the hook runs. A later read of the path does nothing
        // more, and a hook that itself reads the path through this object cannot start itself
        // again.
        if (path == watched_ && hook_) std::exchange(hook_, nullptr)();
    }

    RepoPath watched_;
    std::function<void()> hook_;
};

// Each test starts with two packs, two snapshots, one hold and a retention setting on the primary,
// and an empty copy folder. The literal 2 in the expected reports stands for those two packs;
// tests that add packs work from primary.packs instead.
class Replication : public ::testing::Test {
protected:
    Replication() {
        primary.addPack({"one", "two"});
        primary.addPack({"three"});
        primary.addSnapshot(Date(799'000'000));
        primary.addSnapshot(Date(799'500'000));
        writeFile(*primary.destination, RepositoryLayout::hold(HoldID(UUID::random())),
                  bytesOf("hold"));
        writeFile(*primary.destination, RepositoryLayout::retentionSetting(), bytesOf("retention"));
    }

    ReplicationReport replicate(Destination& to) {
        // The callback notes the version and writes nothing to the copy. That keeps the copy's
        // files comparable with the primary's, which has no read-me.
        return ReplicationRun::replicate(primary.primary(), to, primary.keys, primary.now,
                                         [this](Destination&, std::string_view version) {
                                             readMeRefreshes.emplace_back(version);
                                         });
    }

    // Opening the record with the primary's keys and cipher also proves that the run sealed it
    // with them.
    ReplicaStateRecord stateOn(Destination& location) {
        return SignedFile::open<ReplicaStateRecord>(
            location.read(RepositoryLayout::replicaState(location.id()), std::nullopt),
            primary.keys, primary.cipher);
    }

    // Sums the sealed pack files rather than the plaintexts, since that is what bytesCopied
    // counts.
    std::int64_t packBytes() const {
        std::int64_t total = 0;
        for (const auto& pack : primary.packs)
            total += static_cast<std::int64_t>(pack.bytes.size());
        return total;
    }

    std::unordered_set<PackID> allPacks() const {
        std::unordered_set<PackID> ids;
        for (const auto& pack : primary.packs)
            ids.insert(pack.id);
        return ids;
    }

    PrimaryRepository primary;
    TemporaryFolder copyFolder;
    // Built from copyFolder, so it has to be declared after it. The one object keeps its
    // identifier for the whole test, and with it the path of the replica state.
    std::shared_ptr<LocalFolderDestination> copy = folderDestination(copyFolder);
    std::vector<std::string> readMeRefreshes;
};

TEST_F(Replication, FillsAnEmptyFolderWithEverythingAndThePrimarysHeadLast) {
    const auto report = replicate(*copy);
    // Every snapshot record is new to the copy.
    EXPECT_EQ(report, (ReplicationReport{2,
                                         packBytes(),
                                         0,
                                         true,
                                         {},
                                         false,
                                         static_cast<std::int64_t>(primary.snapshots.size())}));

    auto copied = filesBelow(copyFolder.path());
    // The replica state and the record of checked packs exist on the copy alone. extract() takes
    // each out of the map and shows that it was there, so the rest can be compared with the
    // primary byte for byte.
    const auto state = copied.extract(RepositoryLayout::replicaState(copy->id()).description());
    EXPECT_FALSE(state.empty());
    EXPECT_FALSE(copied.extract(RepositoryLayout::checkedPacks().description()).empty());
    EXPECT_EQ(copied, filesBelow(primary.folder.path()));
    EXPECT_EQ(readMeRefreshes, std::vector<std::string>{"9.8.7"});

    const auto record = stateOn(*copy);
    EXPECT_EQ(record.v, 2);
    EXPECT_EQ(record.replicaID, copy->id().value());
    EXPECT_EQ(record.kind, "local");
    EXPECT_EQ(record.label, "");
    EXPECT_EQ(record.lastSyncAt, primary.now);
    EXPECT_EQ(record.holdsSnapshots, primary.snapshots);
    // The state keeps one digest over the set of pack identifiers, not the list, so the test
    // computes the same digest from the packs it added.
    EXPECT_EQ(record.holdsPacksDigest, Replicator::digest(allPacks()));
    EXPECT_EQ(record.durability, "verified");
    EXPECT_EQ(record.lastVerifiedAt, primary.now);
}

TEST_F(Replication, WritesInOrderWithPacksAscendingAndTheHeadLast) {
    // Four more packs make six. With only two, ascending order could easily come about by chance.
    for (const char* text : {"d", "e", "f", "g"})
        primary.addPack({text});
    HookedDestination watched(copy, RepositoryLayout::configFile(), nullptr);
    replicate(watched);

    std::vector<PackID> sorted;
    for (const auto& pack : primary.packs)
        sorted.push_back(pack.id);
    // Hex text of equal length sorts as the bytes behind it do, so this is the same order that
    // other tests get by comparing bytes().
    std::sort(sorted.begin(), sorted.end(),
              [](const PackID& a, const PackID& b) { return a.hex() < b.hex(); });
    // The head is expected twice: here an empty one straight after the configuration, and the
    // primary's own near the end, once everything it names is there.
    std::vector<RepoPath> expected{RepositoryLayout::configFile(), RepositoryLayout::head(),
                                   *RepositoryLayout::key(std::string(32, 'a'))};
    for (const auto& id : sorted)
        expected.push_back(RepositoryLayout::pack(id));
    // The two extra entries are the final head and the replica state. Stopping here on a short
    // list also keeps the iterator arithmetic and the size() - 2 below within bounds. What is
    // opened between the packs and the final head is left unchecked.
    ASSERT_GE(watched.opened.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<RepoPath>(watched.opened.begin(),
                                    watched.opened.begin() + static_cast<long>(expected.size())),
              expected);
    EXPECT_EQ(watched.opened[watched.opened.size() - 2], RepositoryLayout::head());
    EXPECT_EQ(watched.opened.back(), RepositoryLayout::replicaState(copy->id()));
}

TEST_F(Replication, AnUpToDateCopyGetsNothingButItsHeadAndState) {
    replicate(*copy);
    auto watched = std::make_shared<FaultInjectingDestination>(copy);
    const auto report = replicate(*watched);
    // No pack and no byte is copied, and both packs are found already there. The snapshot count is
    // left at its default, because the copy's head named both snapshots before this run.
    EXPECT_EQ(report, (ReplicationReport{0, 0, 2, true, {}, false}));
    // The head and the replica state, nothing else.
    EXPECT_EQ(watched->callCount(FaultInjectingDestination::Operation::openWrite), 2u);
}

TEST_F(Replication, RefusesAForeignCopyAndLeavesItAsItWas) {
    // Seed 7 gives this repository another identifier than the primary's seed 1.
    PrimaryRepository other(7);
    other.addPack({"foreign"});
    const auto before = filesBelow(other.folder.path());
    // Caught by hand instead of with EXPECT_THROW, because the two identifiers the error carries
    // are compared as well, ours first and the one found there second.
    try {
        replicate(*other.destination);
        FAIL() << "replicated into another repository";
    } catch (const Replicator::Error& error) {
        EXPECT_EQ(error, Replicator::Error::foreignRepository(primary.keys.repositoryID(),
                                                              other.keys.repositoryID()));
    }
    // Equal contents before and after show that the identifier is judged before anything is
    // written.
    EXPECT_EQ(filesBelow(other.folder.path()), before);

    // A configuration that cannot be decoded must not pass for an empty folder, or the run would
    // write over whatever is there. The decoder's own error reaches the caller.
    writeFile(*copy, RepositoryLayout::configFile(), bytesOf("not a configuration"));
    const auto garbage = filesBelow(copyFolder.path());
    EXPECT_THROW(replicate(*copy), RepositoryConfig::Error);
    EXPECT_EQ(filesBelow(copyFolder.path()), garbage);
}

TEST_F(Replication, APackDamagedOnReadBackHoldsTheHeadBackUntilTheNextRun) {
    auto flaky = std::make_shared<FaultInjectingDestination>(copy);
    // An empty copy's first read is of the head just made there, the second looks for
    // its record of checked packs; the third is the first pack read back after writing.
    flaky->flipByteOnRead(3, 100);
    // Packs are written in ascending order, so the one with the smallest identifier is the first
    // to be read back and meets the flipped byte.
    const auto first =
        *std::min_element(primary.packs.begin(), primary.packs.end(),
                          [](const auto& a, const auto& b) { return a.id.bytes() < b.id.bytes(); });
    // Picks the other pack, which works only while the primary has exactly two.
    const auto second = primary.packs[primary.packs[0].id == first.id ? 1 : 0];

    const auto report = replicate(*flaky);
    // A pack that fails its check is reported and does not end the run: the second pack is still
    // copied and counted.
    EXPECT_EQ(report.failedObjects, std::vector<PackID>{first.id});
    EXPECT_EQ(report.packsCopied, 1);
    EXPECT_EQ(report.bytesCopied, static_cast<std::int64_t>(second.bytes.size()));
    EXPECT_FALSE(report.isCurrent);
    EXPECT_FALSE(report.sourceAdvancedDuringRun);
    const auto head = SignedFile::open<HeadRecord>(
        copy->read(RepositoryLayout::head(), std::nullopt), primary.keys, primary.cipher);
    // Counter 0 without snapshots is the empty head made at the start of the run. The replica
    // state agrees with it: it claims no snapshots, and its digest covers only the pack that
    // passed.
    EXPECT_EQ(head.counter, 0u);
    EXPECT_TRUE(head.snapshots.empty());
    EXPECT_TRUE(stateOn(*copy).holdsSnapshots.empty());
    EXPECT_EQ(stateOn(*copy).holdsPacksDigest, Replicator::digest({second.id}));

    // The pack did arrive whole, so the next run finds it and moves the head on. The
    // backups count as copied now, when the copy's head first names them, though their
    // records came in the run before.
    const auto next = replicate(*copy);
    EXPECT_EQ(next,
              (ReplicationReport{
                  0, 0, 2, true, {}, false, static_cast<std::int64_t>(primary.snapshots.size())}));
    EXPECT_EQ(copy->read(RepositoryLayout::head(), std::nullopt),
              primary.read(RepositoryLayout::head()));
}

// A location that checks each copy where it is stored, as another computer does: it
// compares what it holds with the digest it was given (or vouches for every copy,
// whatever it holds), and counts the packs read back from it.
class CheckingLocation final : public ForwardingDestination {
public:
    CheckingLocation(std::shared_ptr<Destination> underlying, bool vouchesForAll)
        : ForwardingDestination(std::move(underlying)), vouchesForAll_(vouchesForAll) {}

    StoredCheck writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint8_t, 32> sha256) override {
        // Uses the location's own openWrite(), so the bytes really are stored before they are
        // judged.
        auto writer = openWrite(path);
        writer->write(bytes);
        writer->commit();
        // Read where it is kept, not through this location: no read-back by the run.
        const auto held = SHA256::hash(underlying()->read(path, std::nullopt));
        // A vouching location answers `matches` even for damaged bytes, which leaves the run's own
        // check as the only one that can notice.
        if (vouchesForAll_ || std::equal(held.begin(), held.end(), sha256.begin()))
            return StoredCheck::matches;
        return StoredCheck::differs;
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        // Counting rests on pack paths beginning with the component `data`; reads of other files
        // are not counted.
        if (path.components().front() == "data") ++packsReadBack;
        ForwardingDestination::readInto(path, range, into);
    }
    int packsReadBack = 0;

private:
    bool vouchesForAll_;
};

// A primary whose pack reads into kept memory (those that copy) come back damaged.
class DamagedWhenCopied final : public ForwardingDestination {
public:
    DamagedWhenCopied(std::shared_ptr<Destination> underlying, std::optional<PackID> damaged)
        : ForwardingDestination(std::move(underlying)), damaged_(std::move(damaged)) {}
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        // The damage is done after the real read, in the caller's buffer, so the file on the
        // primary stays whole. Flipping one bit of byte 100 needs a buffer of at least 101 bytes.
        ForwardingDestination::readInto(path, range, into);
        if (damaged_ && path == RepositoryLayout::pack(*damaged_)) into[100] ^= 1;
    }

private:
    std::optional<PackID> damaged_;
};

TEST_F(Replication, APackCheckedWhereItIsStoredIsNotReadBackAndTheBytesSentAreChecked) {
    // Three more packs make five, so the first and the last in ascending order are different packs
    // with others between them.
    for (const char* text : {"d", "e", "f"})
        primary.addPack({text});
    std::vector<PackID> sorted;
    for (const auto& pack : primary.packs)
        sorted.push_back(pack.id);
    std::sort(sorted.begin(), sorted.end(),
              [](const PackID& a, const PackID& b) { return a.bytes() < b.bytes(); });
    // An honest location can report damaged bytes itself. Where the location vouches for
    // everything, the run has to find the damage in the bytes it sent, and the verdict must come
    // out the same.
    struct Case {
        const char* name;
        bool vouchesForAll;
        std::optional<PackID> damagedOnPrimary;
    };
    // The first pack is checked after it is sent, the last one as it is read.
    const std::vector<Case> cases = {
        {"whole packs", false, std::nullopt},
        {"first damaged, the location tells", false, sorted.front()},
        {"last damaged, the location tells", false, sorted.back()},
        {"first damaged, the location vouches", true, sorted.front()},
        {"last damaged, the location vouches", true, sorted.back()},
    };
    for (const auto& c : cases) {
        // Damaged after the run has indexed the primary, as it is read to be copied.
        DamagedWhenCopied source(primary.destination, c.damagedOnPrimary);
        // A new folder for each case, so each run starts from an empty copy and has to send all
        // five packs.
        TemporaryFolder folder;
        CheckingLocation location(folderDestination(folder), c.vouchesForAll);
        const auto report = ReplicationRun::replicate(
            {source, primary.cipher, "9.8.7", primary.indexedPacks()}, location, primary.keys,
            primary.now, [](Destination&, std::string_view) {});
        // Holds in the damaged cases too: the run must reach its verdict without fetching a pack
        // back.
        EXPECT_EQ(location.packsReadBack, 0) << c.name;
        const auto failed =
            c.damagedOnPrimary ? std::vector<PackID>{*c.damagedOnPrimary} : std::vector<PackID>{};
        EXPECT_EQ(report.failedObjects, failed) << c.name;
        // Five packs are copied when all are whole and four when one is damaged. The damaged one
        // keeps the copy from being current.
        EXPECT_EQ(report.packsCopied, static_cast<std::int64_t>(sorted.size() - failed.size()))
            << c.name;
        EXPECT_EQ(report.isCurrent, failed.empty()) << c.name;
    }
}

TEST_F(Replication, ADamagedPackOnACopyWithoutATrustworthyRecordIsCopiedAgain) {
    const auto& pack = primary.packs[0];
    auto damaged = pack.bytes;
    // Inverts one byte in the middle and leaves the length alone, so comparing sizes would not
    // reveal the damage.
    damaged[damaged.size() / 2] ^= 0xFF;
    struct Case {
        const char* name;
        std::function<void(Destination&)> spoilRecord;
    };
    // Each case takes away the reason to rely on the record in another way: it is gone, it cannot
    // be read, or its signature belongs to other keys.
    const std::vector<Case> cases = {
        {"missing", [](Destination& on) { on.remove(RepositoryLayout::checkedPacks()); }},
        {"not a record",
         [](Destination& on) { writeFile(on, RepositoryLayout::checkedPacks(), bytesOf("junk")); }},
        {"signed with other keys",
         [&](Destination& on) {
             // The forged record names all packs, the damaged one included. A run that believed it
             // would skip that pack and leave the damage on the copy.
             const CheckedPacksRecord forged(allPacks(), primary.now);
             writeFile(on, RepositoryLayout::checkedPacks(),
                       SignedFile::seal(forged, fixedKeys(9), fixedCipher(9)));
         }},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        auto location = folderDestination(folder);
        replicate(*location);
        // Written straight to the folder after a complete run, so the record made by that run
        // still lists the pack as checked until it is spoiled too.
        writeFile(*location, RepositoryLayout::pack(pack.id), damaged);
        c.spoilRecord(*location);

        const auto report = replicate(*location);
        // One pack is copied again with its full size, and the other is found whole and left
        // alone. The copy is current again in the same run.
        EXPECT_EQ(report, (ReplicationReport{
                              1, static_cast<std::int64_t>(pack.bytes.size()), 1, true, {}, false}))
            << c.name;
        EXPECT_EQ(location->read(RepositoryLayout::pack(pack.id), std::nullopt), pack.bytes)
            << c.name;
        // The run also leaves a new record behind, one that opens with the primary's keys and
        // names both packs.
        EXPECT_EQ(CopyChecks::recordedPacks(*location, primary.keys, primary.cipher), allPacks())
            << c.name;
    }
}

TEST_F(Replication, ReportsACommitOnThePrimaryDuringTheRun) {
    // Kept now, because the commit in the middle of the run replaces this file on the primary.
    const auto headBefore = primary.read(RepositoryLayout::head());
    // The first read of the head returns the old head, and only then does the hook add a third
    // snapshot. The run goes on with the head it has read.
    HookedDestination committing(primary.destination, RepositoryLayout::head(),
                                 [this] { primary.addSnapshot(Date(799'900'000)); });
    const auto report = ReplicationRun::replicate(
        {committing, primary.cipher, "9.8.7", primary.indexedPacks()}, *copy, primary.keys,
        primary.now, [](Destination&, std::string_view) {});
    // The copy is complete for the head that was read, yet not current, since the primary has
    // moved on. The old head is what the copy must end up with.
    EXPECT_TRUE(report.sourceAdvancedDuringRun);
    EXPECT_FALSE(report.isCurrent);
    EXPECT_EQ(copy->read(RepositoryLayout::head(), std::nullopt), headBefore);
}

TEST_F(Replication, WritesListedFilesOnlyInsideTheFolderBeingCopied) {
    HookedDestination hostile(primary.destination, RepositoryLayout::configFile(), nullptr);
    const auto keyPath = *RepositoryLayout::key(std::string(32, 'a'));
    hostile.listing = [&](const RepoPath& folder) -> std::optional<std::vector<RepoPath>> {
        // Only the listing of the keys folder is falsified; nullopt lets the others through.
        if (folder != RepositoryLayout::keysDirectory()) return std::nullopt;
        return std::vector<RepoPath>{keyPath, RepositoryLayout::retentionSetting()};
    };
    // The second entry is read and written as keys/retention, which the primary lacks.
    EXPECT_THROW(
        ReplicationRun::replicate({hostile, primary.cipher, "9.8.7", primary.indexedPacks()}, *copy,
                                  primary.keys, primary.now, [](Destination&, std::string_view) {}),
        DestinationError);
    // The true key comes first in the listing and is copied before the second entry ends the run.
    // The retention setting must not reach the copy by way of the keys listing.
    EXPECT_TRUE(copy->exists(keyPath));
    EXPECT_FALSE(copy->exists(RepositoryLayout::retentionSetting()));
}

TEST_F(Replication, KeepsWhatThePrimaryDroppedButKeysAndRewritesOnlyChangedHoldsAndRetention) {
    // This run makes the two sides equal. The edits that follow set them apart in a different way
    // for each kind of file, so the second run shows the rule for each.
    replicate(*copy);
    const auto keyPath = *RepositoryLayout::key(std::string(32, 'a'));
    // Same name, other bytes: a key file that is already on the copy is left as it is.
    writeFile(*copy, keyPath, bytesOf("other key bytes"));
    const auto removedKey = *RepositoryLayout::key(std::string(32, 'b'));
    writeFile(*copy, removedKey, bytesOf("a key the primary no longer has"));
    // This hold exists on both sides with different bytes, and the primary's version has to win.
    const HoldID changedHold(UUID::random());
    writeFile(*primary.destination, RepositoryLayout::hold(changedHold), bytesOf("new hold"));
    writeFile(*copy, RepositoryLayout::hold(changedHold), bytesOf("old hold"));
    writeFile(*primary.destination, RepositoryLayout::retentionSetting(), bytesOf("keep more"));
    // This hold exists on the copy alone. Unlike a key in the same position, it stays.
    const HoldID droppedHold(UUID::random());
    writeFile(*copy, RepositoryLayout::hold(droppedHold), bytesOf("dropped on the primary"));

    replicate(*copy);
    EXPECT_EQ(copy->read(keyPath, std::nullopt), bytesOf("other key bytes"));
    // A key removed from the primary must not go on opening the copy.
    EXPECT_FALSE(copy->exists(removedKey));
    EXPECT_EQ(copy->read(RepositoryLayout::hold(changedHold), std::nullopt), bytesOf("new hold"));
    EXPECT_EQ(copy->read(RepositoryLayout::hold(droppedHold), std::nullopt),
              bytesOf("dropped on the primary"));
    EXPECT_EQ(copy->read(RepositoryLayout::retentionSetting(), std::nullopt), bytesOf("keep more"));

    // A retention setting missing on the primary does not remove the copy's; the last one copied
    // stays.
    primary.destination->remove(RepositoryLayout::retentionSetting());
    replicate(*copy);
    EXPECT_EQ(copy->read(RepositoryLayout::retentionSetting(), std::nullopt), bytesOf("keep more"));
}

TEST_F(Replication, AFailedWriteEndsTheRunWithTheHeadUnchangedAndARerunCompletes) {
    // The call number alone picks the write that fails. The error names the head's path, but the
    // fourth commit belongs to a pack.
    auto failing = std::make_shared<FaultInjectingDestination>(copy);
    // Configuration, empty head, key file, then the first pack.
    failing->failCall(FaultInjectingDestination::Operation::commit, 4,
                      DestinationError::ioFailed(RepositoryLayout::head(), "disk gone"));
    EXPECT_THROW(replicate(*failing), DestinationError);
    // The empty head from the second commit is still there, so the copy claims no snapshot whose
    // packs might be missing.
    const auto head = SignedFile::open<HeadRecord>(
        copy->read(RepositoryLayout::head(), std::nullopt), primary.keys, primary.cipher);
    EXPECT_TRUE(head.snapshots.empty());

    // The rerun goes straight to the folder without the fault injector, and has to accept the
    // half-filled copy as its own and finish it.
    EXPECT_TRUE(replicate(*copy).isCurrent);
    EXPECT_EQ(copy->read(RepositoryLayout::head(), std::nullopt),
              primary.read(RepositoryLayout::head()));
}

}  // namespace
}  // namespace tandrel::replicationTests
