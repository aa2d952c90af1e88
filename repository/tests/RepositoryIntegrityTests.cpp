// What keeps committed snapshots from vanishing and damage from passing as success:
// writers that meet each other, interrupted creation, and damaged or planted files.

#include "NoPrivateFolder.hpp"
#include "RepositoryFixture.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RetentionRecord.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "repository/prune/PruneMarkFiles.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/ForwardingDestination.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

namespace tandrel::repositoryIntegrityTests {
namespace {

using testing::ScratchLocation;
using testing::thisDevice;
using testing::view;
using Operation = FaultInjectingDestination::Operation;
using Verdict = RepositoryLock::Verdict;

const DeviceID otherDevice(DeviceID::Bytes{0xEE});

// Passes every call on, and tells `afterCommit` of each file a writer made and which
// whole files were read.
class WatchedDestination final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;

    std::function<void(const RepoPath&)> afterCommit;

    void forgetReads() {
        const std::lock_guard lock(mutex_);
        wholeReads_.clear();
    }
    std::set<std::string> wholeReads() const {
        const std::lock_guard lock(mutex_);
        return wholeReads_;
    }

    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        noteRead(path, range);
        ForwardingDestination::readInto(path, range, into);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        noteRead(path, std::nullopt);
        return ForwardingDestination::readAtMost(path, most);
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        return std::make_unique<Writer>(ForwardingDestination::openWrite(path), path, afterCommit);
    }

private:
    class Writer final : public DurableWriter {
    public:
        Writer(std::unique_ptr<DurableWriter> writer, RepoPath path,
               std::function<void(const RepoPath&)> afterCommit)
            : writer_(std::move(writer)), path_(std::move(path)), afterCommit_(afterCommit) {}
        void write(std::span<const std::uint8_t> bytes) override { writer_->write(bytes); }
        void commit() override {
            writer_->commit();
            if (afterCommit_) afterCommit_(path_);
        }
        void cancel() noexcept override { writer_->cancel(); }

    private:
        std::unique_ptr<DurableWriter> writer_;
        RepoPath path_;
        std::function<void(const RepoPath&)> afterCommit_;
    };

    void noteRead(const RepoPath& path, const std::optional<ByteRange>& range) {
        if (range) return;
        const std::lock_guard lock(mutex_);
        wholeReads_.insert(path.description());
    }

    mutable std::mutex mutex_;
    std::set<std::string> wholeReads_;
};

struct RepositoryIntegrity : testing::RepositoryFixture {
    // A snapshot of one file holding `content`, committed by `repository`.
    SnapshotID backUp(Repository& repository, const std::string& content) {
        TreeObject::Entry entry;
        entry.name = {'f'};
        entry.contentBlobs = std::vector<BlobID>{storeTexts(repository, {content})[0].id};
        const BlobID root = repository.store(TreeObject::encode({entry}), BlobType::tree).id;
        return commit(repository, root);
    }
    // The one file's content of a snapshot, read through `repository`.
    static std::string restored(Repository& repository, const SnapshotID& snapshot) {
        const auto root = BlobID::fromBytes(repository.snapshot(snapshot).rootTree);
        const auto entries = TreeObject::decode(repository.blob(*root));
        return testing::text(repository.blob(entries.at(0).contentBlobs->at(0)));
    }
    std::shared_ptr<Repository> openAs(const DeviceID& device,
                                       std::shared_ptr<Destination> at = nullptr) {
        return Repository::open(at ? at : location.destination, keys, device, "1.4", std::nullopt,
                                Repository::Access::readWrite)
            .repository;
    }
    std::vector<SnapshotID> storedSnapshots() { return openAs(thisDevice)->snapshotIDs(); }
    // Removes the index file that places `blob`, as a lost file would leave it.
    void removeIndexFileNaming(const BlobID& blob) {
        const RepositoryConfig config =
            RepositoryConfig::decode(view(location.contents(RepositoryLayout::configFile())));
        const BlobCipher cipher(keys, config.blobSealing());
        for (const std::string& name : namesIn(RepositoryLayout::indexDirectory())) {
            const RepoPath path = *RepositoryLayout::indexDirectory().appending(name);
            const std::string saved = location.contents(path);
            location.local->remove(path);
            if (!readIndexFiles(*location.local, cipher).contains(blob)) return;
            location.put(path, saved);
        }
        ADD_FAILURE() << "no index file places " << blob.hex();
    }
};

// ----- Writers that meet

TEST_F(RepositoryIntegrity, AWriterThatWaitedForTheLockCommitsAfterTheOtherDevicesSnapshot) {
    create();
    const auto laptop = openAs(thisDevice);
    const auto studio = openAs(otherDevice);

    ASSERT_EQ(studio->claimWriting("Studio", now), Verdict::free());
    ASSERT_FALSE(laptop->claimWriting("Laptop", now).mayWrite());
    const SnapshotID theirs = backUp(*studio, "studio's");
    studio->releaseWriting();

    ASSERT_EQ(laptop->claimWriting("Laptop", now), Verdict::free());
    const SnapshotID ours = backUp(*laptop, "laptop's");
    laptop->releaseWriting();

    EXPECT_EQ(storedSnapshots(), (std::vector<SnapshotID>{theirs, ours}));
    EXPECT_EQ(restored(*laptop, theirs), "studio's");
}

TEST_F(RepositoryIntegrity, ACommitOnAHeadThatMovedIsRefusedAndSucceedsOnceReloaded) {
    create();
    const auto laptop = openAs(thisDevice);
    const auto studio = openAs(otherDevice);
    const SnapshotID theirs = backUp(*studio, "studio's");

    try {
        backUp(*laptop, "laptop's");
        ADD_FAILURE() << "the commit overwrote another writer's head";
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::headChanged());
    }
    EXPECT_EQ(storedSnapshots(), std::vector<SnapshotID>{theirs});

    laptop->reload();
    const SnapshotID ours = backUp(*laptop, "laptop's");
    EXPECT_EQ(storedSnapshots(), (std::vector<SnapshotID>{theirs, ours}));
    EXPECT_EQ(laptop->counter(), 2u);
    EXPECT_EQ(restored(*laptop, ours), "laptop's");
}

// A reader kept open follows another computer's commits: a look at an unchanged head
// reads that one small file and nothing else; once the head moved, its view is read
// again, the new snapshot's blobs with it; and while this object claims the lock, its
// view is the claim's and is left alone.
TEST_F(RepositoryIntegrity, AnOpenReaderFollowsAnotherComputersHeadButNeverBesideItsOwnClaim) {
    create();
    const auto watched = std::make_shared<WatchedDestination>(location.destination);
    const auto laptop = openAs(thisDevice, watched);
    const auto studio = openAs(otherDevice);

    watched->forgetReads();
    EXPECT_FALSE(laptop->followStoredHead());
    EXPECT_EQ(watched->wholeReads(), std::set<std::string>{RepositoryLayout::head().description()});

    const SnapshotID first = backUp(*studio, "studio's first");
    const auto followed = laptop->followStoredHead();
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->counter, 1u);
    EXPECT_EQ(laptop->snapshotIDs(), std::vector<SnapshotID>{first});
    EXPECT_EQ(restored(*laptop, first), "studio's first");
    EXPECT_FALSE(laptop->followStoredHead());

    // A head that moves while this object holds its claim (here one written unclaimed)
    // is not followed: the claim's work builds on the view its claim read.
    ASSERT_EQ(laptop->claimWriting("Laptop", now), Verdict::free());
    const SnapshotID second = backUp(*studio, "studio's second");
    EXPECT_FALSE(laptop->followStoredHead());
    EXPECT_EQ(laptop->snapshotIDs(), std::vector<SnapshotID>{first});
    laptop->releaseWriting();
    ASSERT_TRUE(laptop->followStoredHead());
    EXPECT_EQ(laptop->snapshotIDs(), (std::vector<SnapshotID>{first, second}));
    EXPECT_EQ(restored(*laptop, second), "studio's second");
}

// Two processes of one device both find their own device in the lock file; the local
// exclusion keeps them apart (two objects in one process stand in for them).
TEST_F(RepositoryIntegrity, TwoWritersOfOneDeviceExcludeEachOther) {
    create();
    const auto first = openAs(thisDevice);
    const auto second = openAs(thisDevice);

    ASSERT_EQ(first->claimWriting("Laptop", now), Verdict::free());
    const Verdict refused = second->claimWriting("Laptop", now.addingTimeInterval(5));
    // Said as Tandrel writing here already, not as another computer named like this one.
    EXPECT_EQ(refused, Verdict::heldHere(now));
    const auto sentence = refused.sentence(FixedClock(now.addingTimeInterval(5)));
    ASSERT_TRUE(sentence.has_value());
    EXPECT_TRUE(
        sentence->starts_with("Another Tandrel on this computer is still writing to this backup"));
    EXPECT_EQ(sentence->find("Laptop"), std::string::npos);
    // Its release leaves the other's lock alone; the other's heartbeat still holds.
    second->releaseWriting();
    EXPECT_TRUE(location.holds(RepositoryLayout::lockFile()));
    EXPECT_EQ(first->claimWriting("Laptop", now.addingTimeInterval(60)), Verdict::mine());

    first->releaseWriting();
    EXPECT_FALSE(location.holds(RepositoryLayout::lockFile()));
    EXPECT_EQ(second->claimWriting("Laptop", now.addingTimeInterval(70)), Verdict::free());
}

// Where the account cannot use the home's own folder for the exclusion, a second process
// of this device could be writing unseen: neither writes, each says why and how to put it right,
// and nothing is written to the backup.
TEST_F(RepositoryIntegrity, WritersThatCannotKeepEachOtherOutWriteNothing) {
    create();
    const testing::NoPrivateFolder nowhere;
    const auto first = openAs(thisDevice);
    const auto second = openAs(thisDevice);
    location.local->remove(RepositoryLayout::lockFile());
    for (auto* writer : {first.get(), second.get()}) {
        const Verdict refused = writer->claimWriting("Laptop", now);
        EXPECT_EQ(refused.kind(), Verdict::Kind::notExcluded);
        EXPECT_FALSE(refused.mayWrite());
        const auto sentence = refused.sentence(FixedClock(now));
        ASSERT_TRUE(sentence.has_value());
        EXPECT_TRUE(
            sentence->starts_with("Tandrel did not start writing to this backup: it "
                                  "cannot make sure that no other Tandrel of yours"))
            << *sentence;
        // The home's own folder, the one every process must share, is the one to put
        // right; the others are not named, as they would not do.
        EXPECT_NE(sentence->find("and cannot use one it needs. “" + nowhere / "home/.tandrel" +
                                 "” is not a folder. Move it out of the way."),
                  std::string::npos)
            << *sentence;
        EXPECT_EQ(sentence->find(nowhere / "run/tandrel"), std::string::npos) << *sentence;
        EXPECT_EQ(sentence->find(nowhere / "home/.local"), std::string::npos) << *sentence;
    }
    EXPECT_FALSE(location.holds(RepositoryLayout::lockFile()));
    // Its release removes no record it could not tell apart from another process's.
    first->releaseWriting();
}

// Two devices that find the file free at the same moment both write their record; the
// one whose record stands holds the lock, the other learns so from the read-back.
TEST_F(RepositoryIntegrity, AClaimTrustsOnlyTheRecordItReadsBack) {
    create();
    const auto watched = std::make_shared<WatchedDestination>(location.destination);
    const auto laptop = openAs(thisDevice, watched);
    const RepositoryLock theirs{"Studio", otherDevice.hex(), now, now};
    watched->afterCommit = [&](const RepoPath& path) {
        if (path == RepositoryLayout::lockFile())
            location.put(path, RepositoryJSON::encoder(false).encode(theirs));
    };
    EXPECT_EQ(laptop->claimWriting("Laptop", now), Verdict::heldBy("Studio", now));

    watched->afterCommit = nullptr;
    location.local->remove(RepositoryLayout::lockFile());
    EXPECT_EQ(laptop->claimWriting("Laptop", now), Verdict::free());
}

// A pack the location took and no longer held when read back once failed its backup as
// damage ("Part of the backup is missing…", which no verification found) and was kept
// to be checked again, so every later backup of the same open repository failed the
// same way. Its blobs are lost: the run fails saying so, and the next run stores them
// again and commits.
TEST_F(RepositoryIntegrity, APackGoneWhenReadBackFailsOnlyItsOwnRun) {
    create();
    const auto watched = std::make_shared<WatchedDestination>(location.destination);
    const auto repository = openAs(thisDevice, watched);
    std::optional<RepoPath> lost;
    watched->afterCommit = [&](const RepoPath& path) {
        if (lost || path.components().front() != "packs") return;
        lost = path;
        location.local->remove(path);
    };
    try {
        backUp(*repository, "first");
        ADD_FAILURE() << "a backup whose pack is gone reported success";
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error.kind(), Repository::Error::Kind::packNotKept);
    }
    ASSERT_TRUE(lost);
    EXPECT_TRUE(repository->snapshotIDs().empty());

    repository->beginRun();
    std::optional<SnapshotID> snapshot;
    try {
        snapshot = backUp(*repository, "first");
    } catch (const std::exception& error) {
        FAIL() << "the next run failed: " << error.what();
    }
    EXPECT_EQ(restored(*open().repository, *snapshot), "first");
}

// ----- tmp/

TEST_F(RepositoryIntegrity, AnotherProcesssStagingFileOutlivesOpeningsAndClaims) {
    create();
    const RepoPath path = ScratchLocation::path({"snapshots", "late.snap"});
    auto writer = location.local->openWrite(path);
    writer->write(view("being written"));

    // Other processes prepare the folder, open the repository and claim the lock.
    const auto elsewhere = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(),
        location.folder / "repository", std::nullopt,
        LocalFolderDestination::Preparation::preparing);
    const auto other = openAs(otherDevice, elsewhere);
    ASSERT_TRUE(other->claimWriting("Studio", now).mayWrite());
    other->heartbeat("Studio", now.addingTimeInterval(60));

    EXPECT_NO_THROW(writer->commit());
    EXPECT_EQ(location.contents(path), "being written");
}

TEST_F(RepositoryIntegrity, TheLockHolderClearsOnlyWhatLayInTmpLongerThanALockStaysFresh) {
    create();
    const RepoPath debris = *RepositoryLayout::tmpDirectory().appending("left-by-a-crash");
    location.put(debris, "debris");
    const auto repository = open().repository;
    EXPECT_TRUE(location.holds(debris));

    ASSERT_TRUE(repository->claimWriting("Laptop", now).mayWrite());
    repository->heartbeat("Laptop", now.addingTimeInterval(RepositoryLock::staleAfter));
    EXPECT_TRUE(location.holds(debris));
    repository->heartbeat("Laptop", now.addingTimeInterval(RepositoryLock::staleAfter + 1));
    EXPECT_FALSE(location.holds(debris));
}

// ----- What deep verification and the opening find

TEST_F(RepositoryIntegrity, DeepVerificationReadsEverySnapshotAndNamesWhatCannotBeRestored) {
    const auto repository = create();
    const SnapshotID unreadable = backUp(*repository, "first");
    const SnapshotID sound = backUp(*repository, "second");
    EXPECT_TRUE(
        RepositoryDamage::verify(*repository, Verification::Depth::deep(), now).isFullyVerified());

    location.local->remove(RepositoryLayout::snapshot(unreadable));
    const auto reader = open(std::nullopt, Repository::Access::readOnly).repository;
    const auto report = RepositoryDamage::verify(*reader, Verification::Depth::deep(), now);
    EXPECT_FALSE(report.isHealthy());
    EXPECT_TRUE(report.damaged.empty());
    ASSERT_EQ(report.unreadableSnapshots.size(), 1u);
    EXPECT_EQ(report.unreadableSnapshots[0].snapshot, unreadable);
    EXPECT_EQ(report.unreadableSnapshots[0].reason, "its record cannot be read");
    EXPECT_EQ(restored(*reader, sound), "second");
}

// A reader (a restore, a check, the source of a repair) once left the packs of a lost
// index file unindexed, and until the next backup every snapshot in them failed to
// restore though every byte was there. It indexes them in memory, writing nothing, and
// verification names them as found.
TEST_F(RepositoryIntegrity, AReaderRestoresEverySnapshotOfALostIndexFileAndWritesNothing) {
    const auto repository = create();
    const std::vector<std::string> contents = {"first", "second", "third"};
    std::vector<SnapshotID> snapshots;
    for (const std::string& content : contents)
        snapshots.push_back(backUp(*repository, content));
    removeIndexFileNaming(*BlobID::fromBytes(repository->snapshot(snapshots[1]).rootTree));
    const std::vector<std::string> indexFiles = namesIn(RepositoryLayout::indexDirectory());

    const auto reader = open(std::nullopt, Repository::Access::readOnly).repository;
    for (std::size_t i = 0; i < snapshots.size(); ++i)
        EXPECT_EQ(restored(*reader, snapshots[i]), contents[i]);
    const auto found = RepositoryDamage::verify(*reader, Verification::Depth::deep(), now);
    EXPECT_TRUE(found.isFullyVerified());
    EXPECT_TRUE(found.unreadableSnapshots.empty());
    ASSERT_EQ(found.unindexedPacks.size(), 1u);
    EXPECT_EQ(found.unindexedInUse, found.unindexedPacks);
    EXPECT_EQ(namesIn(RepositoryLayout::indexDirectory()), indexFiles);
    EXPECT_FALSE(location.holds(RepositoryLayout::lockFile()));
}

// Passes every call on, but lists the snapshots folder as empty: a server that leaves
// out what it stores.
class SnapshotsUnlisted final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::vector<RepoPath> list(const RepoPath& path) override {
        if (path == RepositoryLayout::snapshotsDirectory()) return {};
        return ForwardingDestination::list(path);
    }
};

// A server whose listings left out what it stored once let the first backup report
// success, and every later opening found none of it. A commit now checks that the
// listing shows the record it wrote.
TEST_F(RepositoryIntegrity, ACommitThatTheListingDoesNotShowIsNoSuccess) {
    const auto unlisted = std::make_shared<SnapshotsUnlisted>(location.destination);
    const auto repository =
        Repository::create(unlisted, keys, thisDevice, "1.4", std::nullopt, 2, now);
    try {
        backUp(*repository, "first");
        ADD_FAILURE() << "a commit the listing does not show passed";
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error, Repository::Error::writtenNotListed());
    }
    EXPECT_EQ(restored(*open().repository, storedSnapshots().at(0)), "first");
}

// A lost index file loses no backup: opening for writing indexes its packs again from
// their own contents, verification lists them until an index file names them, and
// the repair writes that file.
TEST_F(RepositoryIntegrity, ALostIndexFileIsIndexedAgainWhenOpenedForWriting) {
    const auto repository = create();
    const std::vector<std::string> contents = {"first", "second", "third"};
    std::vector<SnapshotID> snapshots;
    for (const std::string& content : contents)
        snapshots.push_back(backUp(*repository, content));
    removeIndexFileNaming(*BlobID::fromBytes(repository->snapshot(snapshots[1]).rootTree));

    const auto writer = open().repository;
    for (std::size_t i = 0; i < snapshots.size(); ++i)
        EXPECT_EQ(restored(*writer, snapshots[i]), contents[i]);
    const auto found = RepositoryDamage::verify(*writer, Verification::Depth::deep(), now);
    EXPECT_TRUE(found.isFullyVerified());
    ASSERT_EQ(found.unindexedPacks.size(), 1u);
    EXPECT_EQ(found.unindexedInUse, found.unindexedPacks);

    // Another device writing holds the index file back; this one's own claim stays.
    location.put(RepositoryLayout::lockFile(), RepositoryJSON::encoder(false).encode(RepositoryLock{
                                                   "Studio", otherDevice.hex(), now, now}));
    try {
        RepositoryDamage::indexUnindexedPacks(*writer, "Laptop", now);
        ADD_FAILURE() << "written while another device holds the lock";
    } catch (const WritingRefused& refused) {
        EXPECT_EQ(refused.verdict(), Verdict::heldBy("Studio", now));
    }
    EXPECT_EQ(namesIn(RepositoryLayout::indexDirectory()).size(), 2u);
    location.local->remove(RepositoryLayout::lockFile());
    ASSERT_TRUE(writer->claimWriting("Laptop", now).mayWrite());
    EXPECT_EQ(RepositoryDamage::indexUnindexedPacks(*writer, "Laptop", now), found.unindexedPacks);
    EXPECT_TRUE(location.holds(RepositoryLayout::lockFile()));
    writer->releaseWriting();

    EXPECT_EQ(namesIn(RepositoryLayout::indexDirectory()).size(), 3u);
    EXPECT_TRUE(
        RepositoryDamage::verify(*writer, Verification::Depth::deep(), now).unindexedPacks.empty());
    EXPECT_TRUE(RepositoryDamage::indexUnindexedPacks(*writer, "Laptop", now).empty());
    EXPECT_FALSE(location.holds(RepositoryLayout::lockFile()));  // a claim it took goes back
    const auto reader = open(std::nullopt, Repository::Access::readOnly).repository;
    const auto after = RepositoryDamage::verify(*reader, Verification::Depth::deep(), now);
    EXPECT_TRUE(after.isFullyVerified());
    EXPECT_TRUE(after.unindexedPacks.empty());
    for (std::size_t i = 0; i < snapshots.size(); ++i)
        EXPECT_EQ(restored(*reader, snapshots[i]), contents[i]);
}

// Leaves the last index file out of the first listing of the index folder, as a server
// whose listing was cut short once.
class AnIndexFileUnlistedOnce final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;
    std::vector<RepoPath> list(const RepoPath& path) override {
        std::vector<RepoPath> listed = ForwardingDestination::list(path);
        if (path == RepositoryLayout::indexDirectory() && !listed.empty() && !cut_.exchange(true))
            listed.pop_back();
        return listed;
    }

private:
    std::atomic<bool> cut_ = false;
};

// An opening whose listing left an index file out indexes that file's packs from their
// own contents; a deep check, with the file listed again, calls none of them named by
// no index file, for writing and for reading alike.
TEST_F(RepositoryIntegrity, PacksOfAnIndexFileTheOpeningDidNotSeeAreNotCalledUnindexed) {
    const auto repository = create();
    const std::vector<std::string> contents = {"first", "second", "third"};
    std::vector<SnapshotID> snapshots;
    for (const std::string& content : contents)
        snapshots.push_back(backUp(*repository, content));
    for (const auto access : {Repository::Access::readWrite, Repository::Access::readOnly}) {
        const auto cut = std::make_shared<AnIndexFileUnlistedOnce>(location.destination);
        const auto opened =
            Repository::open(cut, keys, thisDevice, "1.4", std::nullopt, access).repository;
        const auto found = RepositoryDamage::verify(*opened, Verification::Depth::deep(), now);
        EXPECT_TRUE(found.isFullyVerified());
        EXPECT_TRUE(found.unindexedPacks.empty()) << found.unindexedPacks.size() << " named";
        for (std::size_t i = 0; i < snapshots.size(); ++i)
            EXPECT_EQ(restored(*opened, snapshots[i]), contents[i]);
    }
}

// A sweep takes a pack out of the index files before it removes it: an opening in
// between indexes it again. Once the pack is gone it leaves the index at the next
// claim, so no backup counts on its blobs and no index file names it.
TEST_F(RepositoryIntegrity, ARecoveredPackThatASweepRemovedLeavesTheIndexAtTheNextClaim) {
    const auto repository = create();
    backUp(*repository, "earlier");  // an index file remains: no rebuild from every pack
    const SnapshotID first = backUp(*repository, "first");
    const BlobID root = *BlobID::fromBytes(repository->snapshot(first).rootTree);
    removeIndexFileNaming(root);
    const auto writer = open().repository;
    ASSERT_TRUE(writer->contains(root));
    const auto unindexed =
        RepositoryDamage::verify(*writer, Verification::Depth::deep(), now).unindexedPacks;
    ASSERT_EQ(unindexed.size(), 1u);
    location.local->remove(RepositoryLayout::pack(unindexed[0]));

    ASSERT_TRUE(writer->claimWriting("Laptop", now).mayWrite());
    EXPECT_FALSE(writer->contains(root));
    const SnapshotID again = backUp(*writer, "first");
    writer->releaseWriting();
    const auto reader = open(std::nullopt, Repository::Access::readOnly).repository;
    EXPECT_EQ(restored(*reader, again), "first");
    EXPECT_TRUE(
        RepositoryDamage::verify(*reader, Verification::Depth::deep(), now).damaged.empty());
}

// A configuration changed since its blobs were written (another format version, and
// with it another sealing, or another repository's ID) would let a writer commit
// snapshots that cannot be read: opening for writing refuses it, reading does not.
TEST_F(RepositoryIntegrity, AConfigurationThatNoLongerMatchesIsRefusedForWriting) {
    const auto repository = create();
    const SnapshotID first = backUp(*repository, "first");
    const std::string original = location.contents(RepositoryLayout::configFile());
    const auto changed = [&](const std::function<void(RepositoryConfig&)>& change) {
        RepositoryConfig config = RepositoryConfig::decode(view(original));
        change(config);
        const auto bytes = config.encoded();
        return std::string(bytes.begin(), bytes.end());
    };
    const std::vector<std::string> mismatched = {
        changed([](RepositoryConfig& config) { config.formatVersion = 1; }),
        changed([](RepositoryConfig& config) {
            config.repositoryID = RepositoryConfig::Bytes(32, 0x42);
        }),
    };
    for (const std::string& config : mismatched) {
        location.put(RepositoryLayout::configFile(), config);
        try {
            open();
            ADD_FAILURE() << "opened for writing with " << config;
        } catch (const Repository::Error& error) {
            EXPECT_EQ(error, Repository::Error::configurationMismatch());
            EXPECT_NE(RepositoryPresentation::sentence(error).find("no longer matches"),
                      std::string::npos);
        }
        EXPECT_NO_THROW(open(std::nullopt, Repository::Access::readOnly));
    }
    location.put(RepositoryLayout::configFile(), original);
    EXPECT_EQ(open().repository->snapshotIDs(), std::vector<SnapshotID>{first});

    // Without a blob there is nothing to compare the version with.
    ScratchLocation empty;
    Repository::create(empty.destination, keys, thisDevice, "1.4", std::nullopt, 2, now);
    RepositoryConfig config =
        RepositoryConfig::decode(view(empty.contents(RepositoryLayout::configFile())));
    config.formatVersion = 1;
    const auto bytes = config.encoded();
    empty.put(RepositoryLayout::configFile(), std::string(bytes.begin(), bytes.end()));
    EXPECT_NO_THROW(Repository::open(empty.destination, keys, thisDevice, "1.4", std::nullopt,
                                     Repository::Access::readWrite));
}

TEST_F(RepositoryIntegrity, AnUnreadableIndexFileAmongOthersIsRebuiltFromThePacks) {
    const auto repository = create();
    const SnapshotID first = backUp(*repository, "first");
    const SnapshotID second = backUp(*repository, "second");
    const std::vector<std::string> indexFiles = namesIn(RepositoryLayout::indexDirectory());
    ASSERT_EQ(indexFiles.size(), 2u);
    for (const std::string& name : indexFiles) {
        location.put(*RepositoryLayout::indexDirectory().appending(name), "damaged");
        const auto reopened = open().repository;
        EXPECT_EQ(restored(*reopened, first), "first") << name;
        EXPECT_EQ(restored(*reopened, second), "second") << name;
        EXPECT_TRUE(
            RepositoryDamage::verify(*reopened, Verification::Depth::deep(), now).isFullyVerified())
            << name;
        EXPECT_NO_THROW(Pruner().mark(*reopened, RetentionPolicy::lastN(1), {}, now)) << name;
        // Its next commit writes what was rebuilt into an index file of its own.
        backUp(*reopened, "more");
    }
}

TEST_F(RepositoryIntegrity, ARecordCopiedOverAnothersFileIsDamaged) {
    const auto repository = create();
    const SnapshotID first = backUp(*repository, "first");
    const SnapshotID second = backUp(*repository, "second");
    location.put(RepositoryLayout::snapshot(second),
                 location.contents(RepositoryLayout::snapshot(first)));
    try {
        repository->snapshot(second);
        ADD_FAILURE() << "another snapshot's record passed as this one";
    } catch (const SignedFile::Error& error) {
        EXPECT_EQ(error, SignedFile::Error::payloadUnreadable());
    }
    EXPECT_EQ(restored(*repository, first), "first");
    const auto report = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    ASSERT_EQ(report.unreadableSnapshots.size(), 1u);
    EXPECT_EQ(report.unreadableSnapshots[0].snapshot, second);
}

TEST_F(RepositoryIntegrity, StrayFilesInPacksStopNeitherVerificationNorTheMark) {
    const auto repository = create();
    backUp(*repository, "first");
    location.put(ScratchLocation::path({"packs", ".DS_Store"}), "folder settings");
    location.put(ScratchLocation::path({"packs", "Thumbs.db"}), "thumbnails");
    EXPECT_TRUE(
        RepositoryDamage::verify(*repository, Verification::Depth::deep(), now).isFullyVerified());
    EXPECT_NO_THROW(Pruner().mark(*repository, RetentionPolicy::lastN(1), {}, now));
    EXPECT_EQ(open().repository->blobCount(), repository->blobCount());
}

// Every file read whole is refused unread when it is larger than any such file: a
// planted huge (sparse) file must not take all the memory there is.
TEST_F(RepositoryIntegrity, FilesLargerThanTheirKindAreNeverReadWhole) {
    using Largest = RepositoryFormat::Largest;
    const auto repository = create();
    const SnapshotID snapshot = backUp(*repository, "first");
    const auto watched = std::make_shared<WatchedDestination>(location.destination);
    const auto watching = openAs(thisDevice, watched);
    const std::string hex32(32, 'a');
    struct Case {
        RepoPath path;
        std::int64_t largest;
        std::function<void()> use;
    };
    const std::vector<Case> cases = {
        {*RepositoryLayout::indexDirectory().appending(hex32 + ".idx"), Largest::indexFile,
         [&] { EXPECT_EQ(openAs(thisDevice, watched)->blobCount(), repository->blobCount()); }},
        {*RepositoryLayout::keysDirectory().appending(hex32 + ".key"), Largest::keyFile,
         [&] { EXPECT_THROW(watching->keyFiles(), DestinationError); }},
        {RepositoryLayout::snapshot(snapshot), Largest::snapshot,
         [&] { EXPECT_THROW(watching->snapshot(snapshot), DestinationError); }},
        {*RepositoryLayout::holdsDirectory().appending(hex32 + ".hold"), Largest::smallRecord,
         [&] { EXPECT_EQ(watching->holds().unreadable, 1); }},
        {*RepositoryLayout::gcDirectory().appending(hex32 + ".mark"), Largest::mark,
         [&] { EXPECT_FALSE(PruneMarkFiles::latest(*watched, watching->cipher())); }},
        {RepositoryLayout::retentionSetting(), Largest::smallRecord,
         [&] { EXPECT_EQ(watching->retentionPolicy(), RetentionRecord::keepEverything()); }},
        {RepositoryLayout::head(), Largest::head,
         [&] { EXPECT_THROW(openAs(thisDevice, watched), DestinationError); }},
        {RepositoryLayout::configFile(), Largest::configuration,
         [&] { EXPECT_THROW(openAs(thisDevice, watched), DestinationError); }},
    };
    for (const Case& c : cases) {
        const std::string file = location.folder / ("repository/" + c.path.description());
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::string saved;
        if (location.holds(c.path)) saved = location.contents(c.path);
        { std::ofstream(file, std::ios::app); }
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(c.largest) + 1);
        watched->forgetReads();
        c.use();
        EXPECT_FALSE(watched->wholeReads().contains(c.path.description())) << c.path;
        if (saved.empty()) {
            location.local->remove(c.path);
        } else {
            location.put(c.path, saved);
        }
    }
}

// ----- Creating

TEST_F(RepositoryIntegrity, CreationNeverWritesOverWhatARepositoryHolds) {
    const auto repository = create();
    const SnapshotID snapshot = backUp(*repository, "first");
    repository->addRecoveryKey(std::nullopt);
    const std::string head = location.contents(RepositoryLayout::head());
    location.local->remove(RepositoryLayout::configFile());

    // Each kind of file alone keeps the location from being taken for an empty one.
    const std::vector<RepoPath> folders = {
        RepositoryLayout::snapshotsDirectory(), RepositoryLayout::packsDirectory(),
        RepositoryLayout::indexDirectory(), RepositoryLayout::keysDirectory()};
    const std::string root = location.folder / "repository/";
    for (const RepoPath& kept : folders) {
        for (const RepoPath& folder : folders) {
            if (folder != kept)
                std::filesystem::rename(root + folder.description(),
                                        root + "moved-" + folder.description());
        }
        try {
            create();
            ADD_FAILURE() << kept;
        } catch (const Repository::Error& error) {
            EXPECT_EQ(error, Repository::Error::alreadyExists()) << kept;
        }
        EXPECT_EQ(location.contents(RepositoryLayout::head()), head) << kept;
        EXPECT_FALSE(location.holds(RepositoryLayout::configFile())) << kept;
        for (const RepoPath& folder : folders) {
            if (folder != kept)
                std::filesystem::rename(root + "moved-" + folder.description(),
                                        root + folder.description());
        }
    }
    EXPECT_EQ(restored(*repository, snapshot), "first");
}

TEST_F(RepositoryIntegrity, ACreationStoppedBeforeItsHeadIsDoneAgain) {
    location.destination->failCall(Operation::commit, 2,
                                   DestinationError::ioFailed(RepositoryLayout::head(), "killed"));
    EXPECT_THROW(create(), DestinationError);
    EXPECT_TRUE(location.holds(RepositoryLayout::configFile()));
    EXPECT_FALSE(location.holds(RepositoryLayout::head()));

    keys = testing::fixedKeys(2);
    const auto repository = create();
    EXPECT_EQ(open().repository->counter(), 0u);
    EXPECT_EQ(restored(*repository, backUp(*repository, "first")), "first");
}

}  // namespace
}  // namespace tandrel::repositoryIntegrityTests
