/*
 * Checks the status that ReplicationRun::inspect gives a copy of a repository: empty, foreign,
 * behind, current, ahead, out of step, not reachable or unreadable. The fixture holds a primary
 * with two packs and two snapshots and a folder for the copy. Tests fill the copy with replicate()
 * or overwrite just its head with writeCopyHead(), then inspect it again after each change. Many
 * steps build on the state left by the ones before, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "ReplicationFixture.hpp"
#include "platform/text/TextLocale.hpp"
#include "repository/format/RemovalRecord.hpp"
#include "repository/format/ReplicaStateRecord.hpp"
#include "repository/replicate/CopyStanding.hpp"
#include "repository/replicate/Replicator.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"

#include <filesystem>
#include <fstream>

namespace tandrel::replicaLocationStatusTests {
namespace {

using namespace testing;

// The primary's snapshots are dated 100,000 seconds apart, so a status that reports a date also
// tells which of the two it found newest on the copy.
class DestinationInspection : public ::testing::Test {
protected:
    DestinationInspection() {
        primary.addPack({"one"});
        primary.addPack({"two", "three"});
        first = primary.addSnapshot(Date(700'000'000));
        second = primary.addSnapshot(Date(700'100'000));
    }

    // The callback puts "said: " before an error's text, so a test can tell a message that came
    // through it from one that inspect worded itself.
    DestinationStatus inspect(Destination& location) {
        return ReplicationRun::inspect(
            location, primary.primary(), primary.snapshots, primary.keys,
            [](const std::exception& error) { return std::string("said: ") + error.what(); });
    }

    // Brings the copy up to date with the primary as it stands now; the callback has nothing to do
    // here.
    void replicate() {
        ReplicationRun::replicate(primary.primary(), *copy, primary.keys, primary.now,
                                  [](Destination&, std::string_view) {});
    }

    // At the primary's own counter unless told otherwise.
    void writeCopyHead(const std::vector<UUID>& snapshots, const RepositoryKeys& keys,
                       const BlobCipher& cipher, std::optional<std::uint64_t> counter = {}) {
        // primary.counter is the number the next head will get, so the latest head has one less.
        // Passing primary.counter itself therefore makes a copy that is one step past the primary.
        const HeadRecord head(counter.value_or(primary.counter - 1), snapshots, primary.now,
                              Bytes(16, 0));
        // Replaces the head and nothing else. Packs and snapshot records stay on the copy, so a
        // test can change what the head claims without changing what is stored.
        writeFile(*copy, RepositoryLayout::head(), SignedFile::seal(head, keys, cipher));
    }

    std::int64_t allPackBytes() const {
        std::int64_t total = 0;
        for (const auto& pack : primary.packs)
            total += static_cast<std::int64_t>(pack.bytes.size());
        return total;
    }

    // Status texts such as "not connected" are compared literally, so the language is fixed for
    // the whole test.
    text::ScopedLocale locale{"en_US"};
    PrimaryRepository primary;
    // Placeholders until the constructor's body has added the snapshots and knows their
    // identifiers.
    UUID first{UUID::Bytes{}}, second{UUID::Bytes{}};
    TemporaryFolder copyFolder;
    std::shared_ptr<LocalFolderDestination> copy = folderDestination(copyFolder);
};

TEST_F(DestinationInspection, EmptyForeignAndWithoutHead) {
    EXPECT_EQ(inspect(*copy), DestinationStatus::empty());

    // A second repository with an identifier of its own; the status has to carry that identifier
    // and not the primary's.
    PrimaryRepository other(5);
    other.addSnapshot(Date(1));
    EXPECT_EQ(inspect(*other.destination), DestinationStatus::foreign(other.keys.repositoryID()));

    // The config file alone makes the folder a copy of this repository. Without a head it holds no
    // snapshots yet, so it is behind by both, by the bytes of all packs, and has no date.
    writeFile(*copy, RepositoryLayout::configFile(), primary.read(RepositoryLayout::configFile()));
    EXPECT_EQ(inspect(*copy), DestinationStatus::behind(2, allPackBytes(), std::nullopt));
    // With pack 0 in place, only the size of pack 1 is still to be copied. Packs count as present
    // although no head exists.
    writeFile(*copy, RepositoryLayout::pack(primary.packs[0].id), primary.packs[0].bytes);
    EXPECT_EQ(inspect(*copy),
              DestinationStatus::behind(2, static_cast<std::int64_t>(primary.packs[1].bytes.size()),
                                        std::nullopt));

    // A primary without snapshots does not make a copy without a head current: it stays behind, by
    // 0 snapshots.
    const auto none = ReplicationRun::inspect(*copy, primary.primary(), {}, primary.keys,
                                              [](const std::exception&) { return std::string(); });
    EXPECT_EQ(none.kind(), DestinationStatus::Kind::behind);
    EXPECT_EQ(none.snapshots(), 0);
}

TEST_F(DestinationInspection, CurrentBehindAndAheadByTheHeadsSnapshots) {
    replicate();
    EXPECT_EQ(inspect(*copy), DestinationStatus::current(2, Date(700'100'000)));
    EXPECT_FALSE(inspect(*copy).needsAttention());

    // The same snapshot named twice counts once: the result is 2 and not 3.
    writeCopyHead({first, second, second}, primary.keys, primary.cipher);
    EXPECT_EQ(inspect(*copy), DestinationStatus::current(2, Date(700'100'000)));

    // The count comes from the head, the date from the snapshot's own record. With the newest
    // record gone, the copy still counts as current with 2 snapshots but has no date.
    copy->remove(RepositoryLayout::snapshot(SnapshotID(second)));
    EXPECT_EQ(inspect(*copy), DestinationStatus::current(2, std::nullopt));

    // Zero bytes to copy, because replicate() already brought the packs and just the head forgets
    // the snapshots.
    writeCopyHead({}, primary.keys, primary.cipher);
    EXPECT_EQ(inspect(*copy), DestinationStatus::behind(2, 0, std::nullopt));
    // Now the head names the older snapshot, so one is lacking and the date is that of the first.
    writeCopyHead({first}, primary.keys, primary.cipher);
    EXPECT_EQ(inspect(*copy), DestinationStatus::behind(1, 0, Date(700'000'000)));

    // Both ahead and behind reads as ahead.
    writeCopyHead({UUID::random()}, primary.keys, primary.cipher);
    EXPECT_EQ(inspect(*copy), DestinationStatus::ahead(1));
}

// The primary's own removal: the record naming the backup, then the head one counter
// higher that no longer names it.
void letGo(PrimaryRepository& primary, const UUID& snapshot, const RepositoryKeys& signedWith) {
    // signedWith lets a test seal the removal record with keys other than the primary's. The
    // record takes primary.counter, the number of the head written right after it. The snapshot
    // must leave primary.snapshots before writeHead(), or the new head would still name it. For a
    // snapshot the primary never had, the erase does nothing and the head just moves on by one.
    RemovalRecord record;
    record.runID = UUID::random();
    record.removedAt = primary.now;
    record.counter = primary.counter;
    record.removedSnapshots = {snapshot};
    writeFile(*primary.destination, RepositoryLayout::removal(record.runID),
              SignedFile::seal(record, signedWith,
                               BlobCipher(signedWith, BlobCipher::Sealing::nonceFromStoredBytes)));
    std::erase(primary.snapshots, snapshot);
    primary.writeHead();
}

TEST_F(DestinationInspection, OnlyBackupsThePrimarysOwnRecordsSayItRemovedAreLetGo) {
    replicate();
    letGo(primary, first, primary.keys);
    // Nothing is lacking and there are no bytes to copy; the 1 is the backup the copy still names
    // after the primary removed it, and false says that the key files agree.
    const auto outOfStep = DestinationStatus::outOfStep(0, 0, Date(700'100'000), 1, false);
    EXPECT_EQ(inspect(*copy), outOfStep);
    EXPECT_TRUE(inspect(*copy).needsAttention());

    // A copy whose head goes past the primary's (the primary put back to an older state),
    // or names a backup no removal named, waits for the person; counters decide nothing
    // on their own.
    const UUID stranger = UUID::random();
    // Both snapshots are accounted for, so ahead by 0: the head's counter, one past the primary's,
    // is enough to make the copy ahead.
    writeCopyHead({first, second}, primary.keys, primary.cipher, primary.counter);
    EXPECT_EQ(inspect(*copy), DestinationStatus::ahead(0));
    // The counter is far below the primary's, yet the unknown snapshot still makes the copy ahead,
    // by 1. With the stranger gone, the same counter 0 gives the out of step status again.
    writeCopyHead({first, second, stranger}, primary.keys, primary.cipher, 0);
    EXPECT_EQ(inspect(*copy), DestinationStatus::ahead(1));
    writeCopyHead({first, second}, primary.keys, primary.cipher, 0);
    EXPECT_EQ(inspect(*copy), outOfStep);

    // A removal record signed with other keys, or one from a head past the primary's
    // (written before the primary was put back), vouches for nothing.
    writeCopyHead({first, second, stranger}, primary.keys, primary.cipher, 0);
    // The record names the stranger but is sealed with other keys, so it does not count. The
    // primary's own head is still written and moves up one counter.
    letGo(primary, stranger, fixedKeys(3));
    EXPECT_EQ(inspect(*copy), DestinationStatus::ahead(1));
    // Sealed with the right keys this time, so its counter, beyond the primary's latest head, is
    // the reason it does not count.
    RemovalRecord ahead;
    ahead.runID = UUID::random();
    ahead.counter = primary.counter + 5;
    ahead.removedSnapshots = {stranger};
    writeFile(*primary.destination, RepositoryLayout::removal(ahead.runID),
              SignedFile::seal(ahead, primary.keys, primary.cipher));
    EXPECT_EQ(inspect(*copy), DestinationStatus::ahead(1));
    // Nor does a record of another kind under a removal's name.
    for (const auto& entry : copy->list(RepositoryLayout::replicasDirectory()))
        if (entry.description().ends_with(".state"))
            writeFile(*primary.destination, RepositoryLayout::removal(UUID::random()),
                      copy->read(entry, std::nullopt));
    EXPECT_EQ(inspect(*copy), DestinationStatus::ahead(1));

    // An update refuses to write over it, and leaves its head as it was.
    const auto before = copy->read(RepositoryLayout::head(), std::nullopt);
    EXPECT_THROW(replicate(), Replicator::Error);
    EXPECT_EQ(copy->read(RepositoryLayout::head(), std::nullopt), before);

    // Once the copy holds only what the primary removed, the next update drops it from
    // the copy's head and keeps its record there.
    writeCopyHead({first, second}, primary.keys, primary.cipher, 0);
    replicate();
    EXPECT_EQ(inspect(*copy), DestinationStatus::current(1, Date(700'100'000)));
    // The copy's head has dropped the first snapshot, as the count of 1 shows, but its record file
    // is still stored.
    EXPECT_TRUE(copy->exists(RepositoryLayout::snapshot(SnapshotID(first))));
}

// The program builds a new location object, with an identifier of its own, for every
// update, so over months of backups each update left its record under a new name.
TEST_F(DestinationInspection, AnUpdateLeavesOnlyItsOwnStateRecordSoAPruneAfterMonthsIsOutOfStep) {
    // Records of earlier updates, named to be read first, each naming a backup long gone.
    const std::filesystem::path replicas = std::filesystem::path(copyFolder.path()) /
                                           RepositoryLayout::replicasDirectory().description();
    // No update has run in this test yet, so the folder for the records has to be made first.
    std::filesystem::create_directories(replicas);
    // The bound is inclusive, which makes one record more than mostRecordsRead.
    for (std::uint32_t n = 0; n <= static_cast<std::uint32_t>(CopyStanding::mostRecordsRead); ++n) {
        // Writes n into the last four bytes, most significant first, and leaves the rest zero: n =
        // 258 gives byte 14 = 1 and byte 15 = 2. The names thus sort by n and come before nearly
        // any random identifier.
        UUID::Bytes bytes{};
        for (std::size_t i = 0; i < 4; ++i)
            bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
        ReplicaStateRecord earlier;
        earlier.replicaID = UUID(bytes);
        earlier.kind = "local";
        earlier.lastSyncAt = Date(600'000'000);
        earlier.holdsSnapshots = {UUID::random()};
        earlier.holdsPacksDigest = Bytes(32, 0);
        earlier.durability = std::string(ReplicaStateRecord::writtenLocally);
        const Bytes sealed = SignedFile::seal(earlier, primary.keys, primary.cipher);
        const auto name = RepositoryLayout::replicaState(DestinationID(UUID(bytes)));
        // Written straight to the folder and not through a destination. Binary mode keeps the
        // sealed bytes from being altered, and the temporary stream closes the file at the end of
        // the statement.
        std::ofstream(replicas / name.components().back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(sealed.data()),
                   static_cast<std::streamsize>(sealed.size()));
    }
    // A new location object on each pass over the same folder, so each update meets a record left
    // under another identifier.
    for (int update = 0; update < 3; ++update) {
        auto location = folderDestination(copyFolder);
        ReplicationRun::replicate(primary.primary(), *location, primary.keys, primary.now,
                                  [](Destination&, std::string_view) {});
    }
    std::size_t records = 0;
    for (const auto& entry : copy->list(RepositoryLayout::replicasDirectory()))
        if (entry.description().ends_with(".state")) ++records;
    // One record is left out of those planted above and the three updates, so an update clears
    // away the records of others as well as writing its own.
    EXPECT_EQ(records, 1u);

    // With the old records gone, a removal in the primary is recognised as usual: one backup let
    // go, and not a copy that is ahead.
    letGo(primary, first, primary.keys);
    EXPECT_EQ(inspect(*copy), DestinationStatus::outOfStep(0, 0, Date(700'100'000), 1, false));
}

TEST_F(DestinationInspection, KeyFilesThatDifferFromThePrimarysAreOutOfStepUntilAnUpdate) {
    replicate();
    const auto outOfStep = DestinationStatus::outOfStep(0, 0, Date(700'100'000), 0, true);
    const auto added = *RepositoryLayout::key(std::string(32, 'b'));
    // Plain text and no real key: inspect and replicate take it all the same, since what counts
    // here is that the two places hold the same key files.
    writeFile(*primary.destination, added, bytesOf("new key file"));
    EXPECT_EQ(inspect(*copy), outOfStep);
    replicate();
    EXPECT_EQ(inspect(*copy), DestinationStatus::current(2, Date(700'100'000)));

    // The opposite difference: the copy now has a key file that the primary lacks. That is out of
    // step too, and the update deletes the file from the copy, so a key taken out of the primary
    // does not live on there.
    primary.destination->remove(*RepositoryLayout::key(std::string(32, 'a')));
    EXPECT_EQ(inspect(*copy), outOfStep);
    replicate();
    EXPECT_EQ(inspect(*copy), DestinationStatus::current(2, Date(700'100'000)));
    EXPECT_FALSE(copy->exists(*RepositoryLayout::key(std::string(32, 'a'))));
    EXPECT_TRUE(copy->exists(added));
}

TEST_F(DestinationInspection, FailuresBecomeStatuses) {
    replicate();
    auto unplugged = std::make_shared<FaultInjectingDestination>(copy);
    // The location cannot be reached at the first lookup. The status has its own words for that,
    // without the "said: " of the callback.
    unplugged->failCall(
        FaultInjectingDestination::Operation::exists, 1,
        DestinationError::unavailable(copy->id(), Availability::notMounted("Backup Drive")), 10);
    EXPECT_EQ(inspect(*unplugged), DestinationStatus::notReachable("not connected"));

    // The config file is there when looked up but gone when read. That counts as an empty location
    // and not as an error.
    auto vanishing = std::make_shared<FaultInjectingDestination>(copy);
    vanishing->failCall(FaultInjectingDestination::Operation::read, 1,
                        DestinationError::notFound(RepositoryLayout::configFile()));
    EXPECT_EQ(inspect(*vanishing), DestinationStatus::empty());

    // Any other read error is reported as unreadable, with its text passed through the callback.
    auto failing = std::make_shared<FaultInjectingDestination>(copy);
    const auto ioError = DestinationError::ioFailed(RepositoryLayout::configFile(), "bad sector");
    failing->failCall(FaultInjectingDestination::Operation::read, 1, ioError);
    EXPECT_EQ(inspect(*failing),
              DestinationStatus::unreadable(std::string("said: ") + ioError.what()));

    // The config file is still the primary's, so the copy is not foreign; a head sealed with other
    // keys makes it unreadable.
    writeCopyHead(primary.snapshots, fixedKeys(3), fixedCipher(3));
    EXPECT_EQ(inspect(*copy),
              DestinationStatus::unreadable(std::string("said: ") +
                                            SignedFile::Error::signatureInvalid().what()));
}

}  // namespace
}  // namespace tandrel::replicaLocationStatusTests
