// A copy made by a computer whose repository object was opened before another computer
// changed the primary: a sweep that moved blobs into a new pack without a new head, or a
// removal that let a backup go. The copy is called current only when a fresh opening of
// it restores every backup its head names, whole.
#include <gtest/gtest.h>

#include "ReplicationFixture.hpp"
#include "repository/Repository.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryState.hpp"

namespace tandrel::copyOfAMovingPrimaryTests {
namespace {

using namespace testing;

struct Backup {
    SnapshotID id{UUID(UUID::Bytes{})};
    PackID pack{PackID::Bytes{}};
    std::vector<std::string> contents;  // the plaintexts of every blob its pack holds
};

class CopyOfAMovingPrimary : public ::testing::Test {
protected:
    CopyOfAMovingPrimary() {
        for (const char* name : {"first", "second"})
            backups.push_back(backUp(name));
        // The computer that updates the copy: open since before the other's change.
        stale = Repository::open(primaryDestination, keys, DeviceID(DeviceID::Bytes{}), "9.8.7",
                                 std::nullopt, Repository::Access::readOnly)
                    .repository;
    }

    // One backup of one file, its blobs in a pack of their own.
    Backup backUp(const std::string& name) {
        Backup backup;
        const std::string content = name + " content";
        const BlobID blob = writer->store(bytesOf(content), BlobType::data).id;
        TreeObject::Entry file;
        file.name = bytesOf(name + ".txt");
        file.entryType = TreeObject::EntryType::file;
        file.size = content.size();
        file.contentBlobs = std::vector<BlobID>{blob};
        const Bytes tree = TreeObject::encode({file});
        const BlobID root = writer->store(tree, BlobType::tree).id;
        const std::unordered_set<PackID> before = writer->state().indexedPacks();
        backup.id = writer->commit(root, {}, SnapshotStats{}, {}, "Mac", {}, std::nullopt,
                                   Date(800'000'000 + static_cast<double>(backups.size())));
        for (const PackID& pack : writer->state().indexedPacks())
            if (!before.contains(pack)) backup.pack = pack;
        backup.contents = {content, std::string(tree.begin(), tree.end())};
        return backup;
    }

    // Another computer's sweep moves a backup's blobs into a new pack and removes the
    // old one, writing no head.
    void rewritePackOf(const Backup& backup) {
        PackWriter packing(writer->cipher());
        for (std::size_t index = 0; index < backup.contents.size(); ++index)
            packing.add(bytesOf(backup.contents[index]),
                        index == 0 ? BlobType::data : BlobType::tree);
        const PackWriter::Finished moved = packing.finish();
        writeFile(*primaryDestination, RepositoryLayout::pack(moved.id), moved.bytes);
        writeFile(*primaryDestination, RepositoryLayout::index(UUID::random()),
                  writer->cipher().sealMetadata(IndexFile::encode({{moved.id, moved.entries}})));
        rewriteIndex(RepositoryIndex(), {backup.pack}, *primaryDestination, writer->cipher());
        primaryDestination->remove(RepositoryLayout::pack(backup.pack));
    }

    // Another computer's removal lets a backup go: a head without it, then its record,
    // its pack and the index's entries for it go.
    void letGo(const Backup& backup) {
        const HeadRecord head = writer->state().storedHead();
        std::vector<UUID> kept;
        for (const UUID& id : head.snapshots)
            if (id != backup.id.value()) kept.push_back(id);
        writeFile(*primaryDestination, RepositoryLayout::head(),
                  SignedFile::seal(
                      HeadRecord(head.counter + 1, kept, head.updatedAt, head.writerDeviceID), keys,
                      writer->cipher()));
        primaryDestination->remove(RepositoryLayout::snapshot(backup.id));
        rewriteIndex(RepositoryIndex(), {backup.pack}, *primaryDestination, writer->cipher());
        primaryDestination->remove(RepositoryLayout::pack(backup.pack));
    }

    // The backups the copy's head names, each read whole by a fresh opening of the copy:
    // every blob of every file and folder. Fails the test for one that does not read.
    std::size_t restoresWhole() {
        const auto opened = Repository::open(copy, keys, DeviceID(DeviceID::Bytes{}), "",
                                             std::nullopt, Repository::Access::readOnly)
                                .repository;
        std::size_t whole = 0;
        for (const SnapshotID& id : opened->snapshotIDs()) {
            try {
                const SnapshotRecord record = opened->snapshot(id);
                const auto root = BlobID::fromBytes(record.rootTree);
                if (!root) throw std::runtime_error("no root tree");
                for (const TreeObject::Entry& entry : TreeObject::decode(opened->blob(*root))) {
                    for (const BlobID& blob : entry.contentBlobs.value_or(std::vector<BlobID>{}))
                        opened->blob(blob);
                }
                ++whole;
            } catch (const std::exception& error) {
                ADD_FAILURE() << "backup " << id.value().uuidString() << ": " << error.what();
            }
        }
        return whole;
    }

    ReplicationPrimary primaryWith(std::function<void()> changeAfterIndexRead) {
        return {*primaryDestination, stale->cipher(), "9.8.7",
                [this, change = std::move(changeAfterIndexRead)](const std::vector<UUID>&) mutable {
                    auto packs = stale->state().packsAsStored();
                    if (change) std::exchange(change, nullptr)();
                    return packs;
                }};
    }

    ReplicationReport replicateFrom(const ReplicationPrimary& primary) {
        return ReplicationRun::replicate(primary, *copy, keys, Date(800'000'100),
                                         [](Destination&, std::string_view) {});
    }

    TemporaryFolder primaryFolder, copyFolder;
    std::shared_ptr<LocalFolderDestination> primaryDestination = folderDestination(primaryFolder);
    std::shared_ptr<LocalFolderDestination> copy = folderDestination(copyFolder);
    RepositoryKeys keys = fixedKeys();
    std::shared_ptr<Repository> writer =
        Repository::create(primaryDestination, keys, DeviceID(DeviceID::Bytes{}), "9.8.7",
                           std::nullopt, 2, Date(799'000'000));
    std::vector<Backup> backups;
    std::shared_ptr<Repository> stale;
    Replicator replicator;
};

// The other computer's sweep came before the update: the update copies the packs the
// index files name now, not those the object read at its opening.
TEST_F(CopyOfAMovingPrimary, AnUpdateAfterAnotherComputersRewriteCopiesThePacksNamedNow) {
    rewritePackOf(backups[0]);
    const ReplicationReport report = replicator.replicate(*stale, *copy, keys);
    EXPECT_TRUE(report.failedObjects.empty());
    EXPECT_TRUE(report.isCurrent);
    EXPECT_EQ(restoresWhole(), 2U);
    EXPECT_EQ(replicator.inspect(*copy, *stale, keys).kind(), DestinationStatus::Kind::current);
    // Nothing left to copy: a second update finds the copy current again.
    EXPECT_EQ(replicator.replicate(*stale, *copy, keys).packsCopied, 0);
}

// The sweep ran while the update copied: what it moved is copied before the head goes.
TEST_F(CopyOfAMovingPrimary, ARewriteDuringTheUpdateIsCaughtUpBeforeTheHead) {
    const ReplicationReport report = replicateFrom(primaryWith([&] { rewritePackOf(backups[0]); }));
    EXPECT_TRUE(report.failedObjects.empty());
    EXPECT_TRUE(report.isCurrent);
    EXPECT_EQ(restoresWhole(), 2U);
}

// A removal let a backup go while the update copied: the head read at the start still
// names it, but its record and pack are gone, so that head is not written and the copy
// is not called current; inspection judges against the primary's head as stored.
TEST_F(CopyOfAMovingPrimary, ABackupLetGoDuringTheUpdateIsNeitherNamedNorCalledCurrent) {
    const ReplicationReport report = replicateFrom(primaryWith([&] { letGo(backups[0]); }));
    EXPECT_FALSE(report.isCurrent);
    EXPECT_TRUE(report.sourceAdvancedDuringRun);
    restoresWhole();  // every backup the copy names, whole (none is left unreadable)
    EXPECT_NE(replicator.inspect(*copy, *stale, keys).kind(), DestinationStatus::Kind::current);

    // The next update brings the copy in step with the primary as it stands.
    const ReplicationReport next = replicator.replicate(*stale, *copy, keys);
    EXPECT_TRUE(next.isCurrent);
    EXPECT_EQ(restoresWhole(), 1U);
    EXPECT_EQ(replicator.inspect(*copy, *stale, keys).kind(), DestinationStatus::Kind::current);
}

// Inspection of a copy made before the other computer's sweep: its head is the primary's,
// but it lacks the pack the sweep moved the blobs into.
TEST_F(CopyOfAMovingPrimary, ACopyLackingAPackTheSweepWroteIsNotCurrent) {
    ASSERT_TRUE(replicator.replicate(*stale, *copy, keys).isCurrent);
    rewritePackOf(backups[1]);
    const DestinationStatus status = replicator.inspect(*copy, *stale, keys);
    EXPECT_EQ(status.kind(), DestinationStatus::Kind::behind);
    EXPECT_GT(status.bytesPending(), 0);
    EXPECT_TRUE(replicator.replicate(*stale, *copy, keys).isCurrent);
    EXPECT_EQ(restoresWhole(), 2U);
}

}  // namespace
}  // namespace tandrel::copyOfAMovingPrimaryTests
