// A main backup put back to an older state of itself (from a disk image, a sync tool or
// a restore of its folder), and one that lost a snapshot record: the copies keep every
// version they hold until the person brings them back or lets them go, and the program's
// own removal still lets them follow. Real repositories, reopened as a start opens them.

#include <gtest/gtest.h>

#include "ReplicationFixture.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RemovalRecord.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/replicate/Replicator.hpp"
#include "storage/testing/ReadHookDestination.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace tandrel::copyRollbackTests {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Contents = std::map<std::string, Bytes>;

constexpr double day = 86400;

class CopyRollback : public ::testing::Test {
protected:
    CopyRollback() {
        created.reset();
        reopen();
        backUp("first");
        backUp("second");
    }

    // The primary as a start opens it: head and index read afresh from its folder.
    void reopen() {
        repository.reset();
        repository = Repository::open(folderDestination(primaryFolder), keys, device, "9.8.7",
                                      std::nullopt, Repository::Access::readWrite)
                         .repository;
    }

    SnapshotID backUp(const std::string& text) { return backUpTo(*repository, text); }
    SnapshotID backUpTo(Repository& into, const std::string& text) {
        now = now.addingTimeInterval(day);
        const Bytes contents = bytesOf(text + " of " + std::to_string(made.size()));
        TreeObject::Entry entry;
        entry.name = bytesOf(text + ".txt");
        entry.entryType = TreeObject::EntryType::file;
        entry.size = contents.size();
        entry.contentBlobs = std::vector<BlobID>{into.store(contents, BlobType::data).id};
        const auto root = into.store(TreeObject::encode({entry}), BlobType::tree).id;
        const auto id = into.commit(root, {}, SnapshotStats{}, {}, "Mac", {}, std::nullopt, now);
        made[id] = {{text + ".txt", contents}};
        return id;
    }

    void update(Destination& copy) { Replicator().replicate(*repository, copy, keys); }
    DestinationStatus inspect(Destination& copy) {
        return Replicator().inspect(copy, *repository, keys);
    }

    // The primary's folder as it is now, kept aside like a tar or a disk image.
    void keepAside() {
        repository.reset();
        fs::copy(primaryFolder.path(), aside.path(), fs::copy_options::recursive);
        reopen();
    }
    // The primary's folder put back from what was kept aside, and the program started.
    void putBack() {
        repository.reset();
        fs::remove_all(primaryFolder.path());
        fs::copy(aside.path(), primaryFolder.path(), fs::copy_options::recursive);
        reopen();
    }

    static std::vector<SnapshotID> listedOn(const std::shared_ptr<Destination>& at,
                                            const RepositoryKeys& keys) {
        return Repository::open(at, keys, DeviceID(DeviceID::Bytes{}), "9.8.7", std::nullopt,
                                Repository::Access::readOnly)
            .repository->snapshotIDs();
    }

    // How many backups the location lists, each restored whole and compared with what
    // was backed up; a backup that does not restore as made fails the test.
    std::size_t restoredFrom(const std::shared_ptr<Destination>& at) {
        const auto opened = Repository::open(at, keys, DeviceID(DeviceID::Bytes{}), "9.8.7",
                                             std::nullopt, Repository::Access::readOnly)
                                .repository;
        std::size_t restored = 0;
        for (const SnapshotID& id : opened->snapshotIDs()) {
            const auto root = BlobID::fromBytes(opened->snapshot(id).rootTree);
            if (!root) continue;
            Contents files;
            for (const auto& entry : TreeObject::decode(opened->blob(*root)))
                files[std::string(entry.name.begin(), entry.name.end())] =
                    opened->blob(entry.contentBlobs.value_or(std::vector<BlobID>{}).at(0));
            EXPECT_EQ(files, made.at(id));
            if (files == made.at(id)) ++restored;
        }
        return restored;
    }

    TemporaryFolder dataFolder;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", dataFolder.path()};
    RepositoryKeys keys = fixedKeys();
    DeviceID device{DeviceID::Bytes{}};
    TemporaryFolder primaryFolder, aside, firstFolder, secondFolder;
    std::shared_ptr<Repository> created =
        Repository::create(folderDestination(primaryFolder), keys, device, "9.8.7", std::nullopt, 2,
                           Date(799'000'000));
    std::shared_ptr<Repository> repository;
    std::shared_ptr<LocalFolderDestination> first = folderDestination(firstFolder);
    std::shared_ptr<LocalFolderDestination> second = folderDestination(secondFolder);
    Date now = Date(800'000'000);
    std::unordered_map<SnapshotID, Contents> made;
};

TEST_F(CopyRollback, APrimaryPutBackFromAnOlderCopyOfItselfLetsNoCopyLoseAVersion) {
    update(*first);
    keepAside();
    const SnapshotID third = backUp("third");
    const SnapshotID fourth = backUp("fourth");
    update(*first);
    ASSERT_EQ(listedOn(first, keys).size(), 4u);

    putBack();
    EXPECT_EQ(inspect(*first), DestinationStatus::ahead(2));
    const auto head = first->read(RepositoryLayout::head(), std::nullopt);
    EXPECT_THROW(update(*first), Replicator::Error);
    EXPECT_EQ(first->read(RepositoryLayout::head(), std::nullopt), head);

    // A week of backups pushes the primary's counter past the copy's: still nothing the
    // copy holds is let go, and nothing is written there.
    for (int daily = 0; daily < 7; ++daily) {
        backUp("day " + std::to_string(daily));
        reopen();
        EXPECT_EQ(inspect(*first), DestinationStatus::ahead(2)) << daily;
        EXPECT_THROW(update(*first), Replicator::Error) << daily;
    }
    EXPECT_EQ(first->read(RepositoryLayout::head(), std::nullopt), head);
    EXPECT_EQ(restoredFrom(first), 4u);

    // Brought back: the primary lists every version in the order they were made, and the
    // copy follows it again.
    const auto brought = Replicator().bringBack(*repository, first, "Mac", now);
    EXPECT_EQ(brought.snapshots, 2);
    EXPECT_EQ(brought.records, 2);
    reopen();
    const auto listed = repository->snapshotIDs();
    ASSERT_EQ(listed.size(), 11u);
    EXPECT_EQ(listed[2], third);
    EXPECT_EQ(listed[3], fourth);
    EXPECT_EQ(restoredFrom(folderDestination(primaryFolder)), 11u);
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::behind);
    update(*first);
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::current);
    EXPECT_EQ(restoredFrom(first), 11u);
}

// Another computer backs up to the main while a Bring Back copies from a slow copy: the
// list Bring Back writes is the one stored then, with the other's version in it; and a
// Bring Back whose lock another computer took meanwhile writes no list at all.
TEST_F(CopyRollback, ABringBackKeepsWhatAnotherComputerStoredWhileItCopied) {
    update(*first);
    keepAside();
    const SnapshotID third = backUp("third");
    update(*first);
    putBack();
    // A copy on a slow link: `whileCopying` runs once, at the first read of one of its packs.
    const auto slow = std::make_shared<ReadHookDestination>(first);
    std::function<void()> whileCopying;
    slow->beforeRead = [&whileCopying](const RepoPath& path) {
        if (whileCopying && ReadHookDestination::isIn(path, "packs"))
            std::exchange(whileCopying, nullptr)();
    };
    const auto other =
        Repository::open(folderDestination(primaryFolder), keys, DeviceID(DeviceID::Bytes{7}),
                         "9.8.7", std::nullopt, Repository::Access::readWrite)
            .repository;

    // The lock taken by another device while the copy is read: nothing is listed.
    const auto head =
        folderDestination(primaryFolder)->read(RepositoryLayout::head(), std::nullopt);
    whileCopying = [&] {
        const RepositoryLock theirs{"Studio", DeviceID(DeviceID::Bytes{7}).hex(), now, now, "beef"};
        writeFile(*folderDestination(primaryFolder), RepositoryLayout::lockFile(),
                  bytesOf(RepositoryJSON::encoder(false).encode(theirs)));
    };
    try {
        Replicator().bringBack(*repository, slow, "Mac", now);
        ADD_FAILURE() << "a Bring Back whose lock was taken wrote on";
    } catch (const WritingRefused& refused) {
        EXPECT_EQ(refused.verdict(), RepositoryLock::Verdict::lostTo("Studio"));
    }
    EXPECT_EQ(folderDestination(primaryFolder)->read(RepositoryLayout::head(), std::nullopt), head);
    // A lock it did not write stays where it is.
    EXPECT_TRUE(fs::exists(primaryFolder / "writing.lock"));
    fs::remove(primaryFolder / "writing.lock");

    std::optional<SnapshotID> meanwhile;
    whileCopying = [&] { meanwhile = backUpTo(*other, "meanwhile"); };
    const auto brought = Replicator().bringBack(*repository, slow, "Mac", now);
    EXPECT_EQ(brought.snapshots, 1);
    ASSERT_TRUE(meanwhile);
    reopen();
    const auto listed = repository->snapshotIDs();
    EXPECT_NE(std::find(listed.begin(), listed.end(), *meanwhile), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), third), listed.end());
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(restoredFrom(folderDestination(primaryFolder)), 4u);
}

TEST_F(CopyRollback, KeyFilesOfAPrimaryThatWentBackNeverReplaceTheCopysNewerOnes) {
    const auto keysOn = [](Destination& at) {
        return at.list(RepositoryLayout::keysDirectory()).size();
    };
    const auto updateKeys = [&](Destination& copy) {
        try {
            return Replicator().updateKeys(*repository, copy);
        } catch (const Replicator::Error& error) {
            EXPECT_EQ(error.kind(), Replicator::Error::Kind::primaryOlder);
            throw;
        }
    };
    repository->addRecoveryKey(std::nullopt);
    update(*first);
    keepAside();
    repository->addRecoveryKey(std::nullopt);
    backUp("third");
    update(*first);
    ASSERT_EQ(keysOn(*first), 2u);

    // Put back, the primary lacks the newer key file; its older head, and later its
    // missing version alone once backups push its counter past the copy's, keep its
    // key files off the copy.
    putBack();
    for (int daily = 0; daily < 3; ++daily) {
        EXPECT_THROW(updateKeys(*first), Replicator::Error) << daily;
        EXPECT_EQ(keysOn(*first), 2u) << daily;
        EXPECT_EQ(restoredFrom(first), 3u) << daily;
        backUp("day " + std::to_string(daily));
        reopen();
    }

    // A copy in step follows the primary's keys, a removed one included.
    Replicator().bringBack(*repository, first, "Mac", now);
    reopen();
    update(*first);
    repository->addRecoveryKey(std::nullopt);
    EXPECT_EQ(updateKeys(*first), 0);
    EXPECT_EQ(keysOn(*first), 2u);
    repository->removeKeyFile(repository->keyFiles().front(), "Studio");
    EXPECT_EQ(updateKeys(*first), 1);
    EXPECT_EQ(keysOn(*first), 1u);
    EXPECT_EQ(restoredFrom(first), 6u);
}

TEST_F(CopyRollback, TwoCopiesThatDisagreeEachKeepWhatOnlyTheyHoldUntilBroughtBack) {
    keepAside();
    backUp("only on the first copy");
    update(*first);
    putBack();
    backUp("only on the second copy");
    update(*second);
    putBack();
    // The second copy is itself older than the first, and each holds what the other and
    // the primary lack.
    EXPECT_EQ(inspect(*first), DestinationStatus::ahead(1));
    EXPECT_EQ(inspect(*second), DestinationStatus::ahead(1));

    Replicator().bringBack(*repository, first, "Mac", now);
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::current);
    EXPECT_EQ(inspect(*second), DestinationStatus::ahead(1));
    EXPECT_THROW(update(*second), Replicator::Error);
    Replicator().bringBack(*repository, second, "Mac", now);
    reopen();
    for (const auto& copy : {first, second}) {
        update(*copy);
        EXPECT_EQ(inspect(*copy).kind(), DestinationStatus::Kind::current);
        EXPECT_EQ(restoredFrom(copy), 4u);
    }
    EXPECT_EQ(restoredFrom(folderDestination(primaryFolder)), 4u);
}

TEST_F(CopyRollback, WhatOnlyACopyHoldsGoesOnlyByThePersonsChoice) {
    keepAside();
    backUp("third");
    update(*first);
    putBack();
    backUp("made after the put back");
    ASSERT_EQ(inspect(*first), DestinationStatus::ahead(1));

    EXPECT_EQ(Replicator().letGo(*repository, *first, "Mac", now), 1);
    reopen();
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::behind);
    update(*first);
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::current);
    EXPECT_EQ(listedOn(first, keys), repository->snapshotIDs());
    EXPECT_EQ(restoredFrom(first), 3u);
}

TEST_F(CopyRollback, TheProgramsOwnRemovalStillLetsTheCopiesFollow) {
    backUp("third");
    update(*first);
    const auto kept = repository->snapshotIDs().back();
    Pruner().mark(*repository, RetentionPolicy::lastN(1), {}, now);
    Pruner().sweep(*repository, RetentionPolicy::lastN(1), {}, now.addingTimeInterval(8 * day),
                   "Mac");
    reopen();
    ASSERT_EQ(repository->snapshotIDs(), std::vector<SnapshotID>{kept});

    const auto status = inspect(*first);
    EXPECT_EQ(status.kind(), DestinationStatus::Kind::behind);
    EXPECT_EQ(status.letGo(), 2);
    EXPECT_EQ(Replicator().replicate(*repository, *first, keys).snapshotsLetGo, 2);
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::current);
    EXPECT_EQ(listedOn(first, keys), std::vector<SnapshotID>{kept});
    EXPECT_EQ(restoredFrom(first), 1u);
    // Replication removes no record: what was let go is still there for a person.
    EXPECT_EQ(first->list(RepositoryLayout::snapshotsDirectory()).size(), 3u);
}

TEST_F(CopyRollback, AMissingSnapshotRecordComesBackFromACopy) {
    update(*first);
    const SnapshotID lost = repository->snapshotIDs().front();
    const auto path = RepositoryLayout::snapshot(lost);
    const auto onCopy = first->read(path, std::nullopt);
    repository->destination().remove(path);
    reopen();
    EXPECT_THROW(repository->snapshot(lost), std::exception);
    // An update writes nothing over the copy's record meanwhile.
    update(*first);
    EXPECT_EQ(first->read(path, std::nullopt), onCopy);

    const auto brought = Replicator().bringBack(*repository, first, "Mac", now);
    EXPECT_EQ(brought.snapshots, 0);
    EXPECT_EQ(brought.records, 1);
    reopen();
    EXPECT_EQ(repository->destination().read(path, std::nullopt), onCopy);
    EXPECT_EQ(restoredFrom(folderDestination(primaryFolder)), 2u);
    EXPECT_EQ(inspect(*first).kind(), DestinationStatus::Kind::current);
}

}  // namespace
}  // namespace tandrel::copyRollbackTests
