#include <gtest/gtest.h>

#include "NoPrivateFolder.hpp"
#include "ReplicationFixture.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "repository/Repository.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/CheckedPacksRecord.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/replicate/CopyChecks.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/testing/SplitMixBytes.hpp"
#include "repository/verify/IndexRebuild.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/testing/ReadHookDestination.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stop_token>
#include <utility>

namespace tandrel::copyUpdatesTests {
namespace {

using namespace testing;

struct ByBytes {
    bool operator()(const PackID& a, const PackID& b) const { return a.bytes() < b.bytes(); }
};
using PackSet = std::set<PackID, ByBytes>;
using PackBag = std::multiset<PackID, ByBytes>;

// Passes every call on and notes each pack file read, whole or in part.
class PackReads final : public ReadHookDestination {
public:
    explicit PackReads(std::shared_ptr<Destination> place) : ReadHookDestination(std::move(place)) {
        beforeRead = [this](const RepoPath& path) { note(path); };
    }

    PackBag packsRead() {
        const std::lock_guard lock(mutex_);
        return read_;
    }
    void forget() {
        const std::lock_guard lock(mutex_);
        read_.clear();
    }

private:
    void note(const RepoPath& path) {
        if (path.components().size() != 3 || !isIn(path, "packs")) return;
        const std::lock_guard lock(mutex_);
        read_.insert(*packIDFromFileName(path.components().back()));
    }
    std::mutex mutex_;
    PackBag read_;
};

using Files = std::vector<std::pair<std::string, Bytes>>;

// A repository made and committed through the repository object, each backup adding
// one pack, and a copy of it in a folder.
class CopyUpdates : public ::testing::Test {
protected:
    SnapshotID backUp(const Files& files) {
        std::vector<TreeObject::Entry> entries;
        for (const auto& [name, contents] : files) {
            TreeObject::Entry entry;
            entry.name = bytesOf(name);
            entry.entryType = TreeObject::EntryType::file;
            entry.size = contents.size();
            entry.contentBlobs =
                std::vector<BlobID>{repository->store(contents, BlobType::data).id};
            entries.push_back(std::move(entry));
        }
        const auto root = repository->store(TreeObject::encode(entries), BlobType::tree).id;
        const auto id =
            repository->commit(root, {}, SnapshotStats{}, {}, "Mac", {}, std::nullopt,
                               Date(800'000'000 + static_cast<double>(backedUp.size())));
        backedUp.emplace_back(id, files);
        return id;
    }

    ReplicationReport update() {
        primary->forget();
        copyReads->forget();
        return Replicator().replicate(*repository, *copyReads, keys);
    }

    PackSet packsOn(Destination& destination) {
        const auto listed = CopyChecks::listedPacks(destination);
        return {listed.begin(), listed.end()};
    }

    std::string fileOf(const PackID& pack) const {
        return copyFolder / RepositoryLayout::pack(pack).description();
    }

    // The copy opened alone, for reading only.
    std::shared_ptr<Repository> openedCopy() {
        return Repository::open(copy, keys, DeviceID(DeviceID::Bytes{}), "9.8.7", std::nullopt,
                                Repository::Access::readOnly)
            .repository;
    }

    // How many of the backups made came back from the copy alone, each file as it was
    // backed up; a backup the copy's head does not name does not count.
    std::size_t restoredFromCopy() {
        const auto fromCopy = openedCopy();
        const auto named = fromCopy->snapshotIDs();
        std::size_t whole = 0;
        for (const auto& [snapshot, files] : backedUp) {
            if (std::find(named.begin(), named.end(), snapshot) == named.end()) continue;
            const auto root = BlobID::fromBytes(fromCopy->snapshot(snapshot).rootTree);
            if (!root) continue;
            Files restored;
            for (const auto& entry : TreeObject::decode(fromCopy->blob(*root))) {
                Bytes contents;
                for (const BlobID& blob : entry.contentBlobs.value_or(std::vector<BlobID>{})) {
                    const auto part = fromCopy->blob(blob);
                    contents.insert(contents.end(), part.begin(), part.end());
                }
                restored.emplace_back(std::string(entry.name.begin(), entry.name.end()), contents);
            }
            if (restored == files) ++whole;
        }
        return whole;
    }

    // Runs every writer of the copy (its update, its keys, its verification), each of which
    // must be refused before it writes anything; `check` reads each refusal.
    void expectEveryWriterRefused(
        const std::string& unless,
        const std::function<void(const std::string& writer, const Replicator::Error&)>& check) {
        const auto before = filesBelow(copyFolder.path());
        const std::vector<std::pair<std::string, std::function<void()>>> writers{
            {"update", [&] { update(); }},
            {"keys", [&] { Replicator().updateKeys(*repository, *copy); }},
            {"verification", [&] { Replicator().verifyCopy(copy, keys, Date(800'300'000)); }},
        };
        for (const auto& [name, write] : writers) {
            try {
                write();
                ADD_FAILURE() << name << " wrote to a copy " << unless;
            } catch (const Replicator::Error& refused) {
                check(name, refused);
            }
        }
        EXPECT_TRUE(filesBelow(copyFolder.path()) == before) << "the copy was written";
    }

    // Damage a check finds through a copy opened for reading only is kept in this
    // computer's data folder: this test's own, never the real one.
    TemporaryFolder dataFolder;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", dataFolder.path()};
    RepositoryKeys keys = fixedKeys();
    BlobCipher cipher = fixedCipher();
    TemporaryFolder primaryFolder, copyFolder;
    std::shared_ptr<PackReads> primary =
        std::make_shared<PackReads>(folderDestination(primaryFolder));
    std::shared_ptr<LocalFolderDestination> copy = folderDestination(copyFolder);
    std::shared_ptr<PackReads> copyReads = std::make_shared<PackReads>(copy);
    std::shared_ptr<Repository> repository = Repository::create(
        primary, keys, DeviceID(DeviceID::Bytes{}), "9.8.7", std::nullopt, 2, Date(799'000'000));
    std::vector<std::pair<SnapshotID, Files>> backedUp;
};

PackBag packsIn(const PackSet& all, const PackSet& without) {
    PackBag left;
    std::set_difference(all.begin(), all.end(), without.begin(), without.end(),
                        std::inserter(left, left.end()), ByBytes{});
    return left;
}

TEST_F(CopyUpdates, ReadOnlyTheNewPacksAndCheckingAllReadsNone) {
    backUp({{"a", bytesOf("first")}});
    const auto first = update();
    EXPECT_EQ(first.packsCopied, 1);
    const auto before = packsOn(*primary);

    backUp({{"a", bytesOf("first")}, {"b", bytesOf("second")}});
    const auto added = packsIn(packsOn(*primary), before);
    ASSERT_EQ(added.size(), 1u);
    const auto report = update();
    EXPECT_EQ(report, (ReplicationReport{1, report.bytesCopied, 1, true, {}, false, 1}));
    // The new pack from the primary, and once more from the copy to check it arrived.
    EXPECT_EQ(primary->packsRead(), added);
    EXPECT_EQ(copyReads->packsRead(), added);

    EXPECT_EQ(update(), (ReplicationReport{0, 0, 2, true, {}, false}));
    EXPECT_TRUE(primary->packsRead().empty());
    EXPECT_TRUE(copyReads->packsRead().empty());

    primary->forget();
    EXPECT_EQ(Replicator().inspect(*copyReads, *repository, keys).kind(),
              DestinationStatus::Kind::current);
    backUp({{"c", bytesOf("third")}});
    primary->forget();
    const auto behind = Replicator().inspect(*copyReads, *repository, keys);
    EXPECT_EQ(behind.kind(), DestinationStatus::Kind::behind);
    EXPECT_GT(behind.bytesPending(), 0);
    EXPECT_TRUE(primary->packsRead().empty());
    EXPECT_TRUE(copyReads->packsRead().empty());
}

TEST_F(CopyUpdates, APackRemovedFromTheCopyIsCopiedAgain) {
    backUp({{"a", bytesOf("first")}});
    backUp({{"b", bytesOf("second")}});
    update();
    const PackID removed = *packsOn(*copy).begin();
    const auto bytes = copy->read(RepositoryLayout::pack(removed), std::nullopt);
    copy->remove(RepositoryLayout::pack(removed));

    const auto report = update();
    EXPECT_EQ(report.packsCopied, 1);
    EXPECT_EQ(report.bytesCopied, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(report.isCurrent);
    EXPECT_EQ(copy->read(RepositoryLayout::pack(removed), std::nullopt), bytes);
    EXPECT_EQ(copyReads->packsRead(), PackBag{removed});
}

TEST_F(CopyUpdates, AChangedByteIsFoundByTheCopysVerificationAndCopiedAgain) {
    backUp({{"a", bytesOf("first")}});
    backUp({{"b", bytesOf("second")}});
    update();
    const PackID damaged = *packsOn(*copy).rbegin();
    const auto intact = copy->read(RepositoryLayout::pack(damaged), std::nullopt);
    {
        std::fstream file(fileOf(damaged), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(intact.size() / 2));
        file.put(static_cast<char>(intact[intact.size() / 2] ^ 0x01));
    }

    // Updates trust what they checked once and read nothing back.
    EXPECT_EQ(update().packsCopied, 0);
    EXPECT_TRUE(copyReads->packsRead().empty());

    const auto verified = Replicator().verifyCopy(copy, keys, Date(800'100'000));
    ASSERT_EQ(verified.damaged.size(), 1u);
    EXPECT_EQ(verified.damaged[0].pack, damaged);
    const auto recorded = CopyChecks::recordedPacks(*copy, keys, cipher);
    ASSERT_TRUE(recorded);
    EXPECT_FALSE(recorded->contains(damaged));
    EXPECT_EQ(recorded->size(), packsOn(*copy).size() - 1);

    const auto report = update();
    EXPECT_EQ(report.packsCopied, 1);
    EXPECT_TRUE(report.isCurrent);
    EXPECT_EQ(copy->read(RepositoryLayout::pack(damaged), std::nullopt), intact);
    EXPECT_TRUE(Replicator().verifyCopy(copy, keys, Date(800'200'000)).isFullyVerified());
    EXPECT_EQ(CopyChecks::recordedPacks(*copy, keys, cipher)->size(), packsOn(*copy).size());
}

TEST_F(CopyUpdates, ACopyWhoseRecordCannotBeTrustedChecksWhatItListsOnce) {
    struct Case {
        const char* name;
        std::function<void()> spoilRecord;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { copy->remove(RepositoryLayout::checkedPacks()); }},
        {"truncated",
         [&] {
             std::filesystem::resize_file(
                 copyFolder / RepositoryLayout::checkedPacks().description(), 40);
         }},
        {"signed with other keys",
         [&] {
             const CheckedPacksRecord forged(CopyChecks::listedPacks(*copy), Date(1));
             writeFile(*copy, RepositoryLayout::checkedPacks(),
                       SignedFile::seal(forged, fixedKeys(9), fixedCipher(9)));
         }},
    };
    backUp({{"a", bytesOf("first")}});
    backUp({{"b", bytesOf("second")}});
    for (const auto& c : cases) {
        update();
        // A pack left half-written by hand: no record may vouch for it.
        const PackID spoiled = *packsOn(*copy).begin();
        auto bytes = copy->read(RepositoryLayout::pack(spoiled), std::nullopt);
        bytes.resize(bytes.size() / 2);
        writeFile(*copy, RepositoryLayout::pack(spoiled), bytes);
        c.spoilRecord();

        const auto report = update();
        EXPECT_EQ(report.packsCopied, 1) << c.name;
        EXPECT_TRUE(report.isCurrent) << c.name;
        // Every listed pack read once, and the copied one read back.
        const auto listed = packsOn(*copy);
        auto expected = PackBag(listed.begin(), listed.end());
        expected.insert(spoiled);
        EXPECT_EQ(copyReads->packsRead(), expected) << c.name;

        EXPECT_EQ(update().packsCopied, 0) << c.name;
        EXPECT_TRUE(copyReads->packsRead().empty()) << c.name;
    }
}

TEST_F(CopyUpdates, EverySnapshotRestoresFromTheCopyAloneAfterSeveralUpdates) {
    const auto big = [](std::uint64_t seed) { return testing::splitMixBytes(300'000, seed); };
    backUp({{"photo", big(1)}, {"note", bytesOf("one")}});
    update();
    backUp({{"photo", big(1)}, {"note", bytesOf("two")}, {"movie", big(2)}});
    update();
    backUp({{"movie", big(2)}});
    backUp({{"movie", big(3)}, {"empty", {}}});
    update();
    backUp({{"note", bytesOf("five")}});
    EXPECT_TRUE(update().isCurrent);

    repository.reset();
    std::filesystem::remove_all(primaryFolder.path());
    EXPECT_EQ(restoredFromCopy(), backedUp.size());
    EXPECT_EQ(openedCopy()->snapshotIDs().size(), backedUp.size());
    const auto fromCopy = openedCopy();
    EXPECT_TRUE(RepositoryDamage::verify(*fromCopy, Verification::Depth::deep(), Date(800'300'000))
                    .isFullyVerified());
}

// Passes every call on, but holds the write of the copy's head until let go: a run at
// its very end, as one still ending in a program that quits while another starts.
class HeadHeldBack final : public ForwardingDestination {
public:
    using ForwardingDestination::ForwardingDestination;

    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (path == RepositoryLayout::head()) {
            reached_.set_value();
            goOn_.wait_for(std::chrono::minutes(1));
        }
        return ForwardingDestination::openWrite(path);
    }
    bool reached() {
        return reachedFuture_.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    }
    void letGo() { letGo_.set_value(); }

private:
    std::promise<void> reached_;
    std::future<void> reachedFuture_ = reached_.get_future();
    std::promise<void> letGo_;
    std::shared_future<void> goOn_ = letGo_.get_future().share();
};

// A second writer of one copy while the first still writes would put its newer head,
// records and keys there, and the first would then write its older head over them: the
// copy would name fewer backups than the second said it holds. The second is refused
// before it writes anything, and the copy is written again once the first has ended.
TEST_F(CopyUpdates, ACopyBeingWrittenIsLeftAloneByEveryOtherWriterUntilTheFirstEnds) {
    backUp({{"note", bytesOf("one")}});
    update();
    backUp({{"note", bytesOf("two")}, {"photo", testing::splitMixBytes(200'000, 7)}});
    const auto held = std::make_shared<HeadHeldBack>(copy);
    auto first = std::async(std::launch::async,
                            [&] { return Replicator().replicate(*repository, *held, keys); });
    ASSERT_TRUE(held->reached());

    backUp({{"note", bytesOf("three")}});
    expectEveryWriterRefused(
        "another writer holds", [](const std::string& writer, const Replicator::Error& refused) {
            EXPECT_EQ(refused.kind(), Replicator::Error::Kind::copyInUse) << writer;
            EXPECT_STREQ(refused.what(),
                         "Tandrel is already writing to this copy on this computer. Two writing "
                         "to one copy at once could leave it out of step, so nothing was written "
                         "to it this time; the next update brings it up to date.");
        });

    held->letGo();
    const auto report = first.get();
    EXPECT_FALSE(report.isCurrent);
    EXPECT_TRUE(report.sourceAdvancedDuringRun);
    EXPECT_EQ(openedCopy()->snapshotIDs().size(), 2u);

    EXPECT_TRUE(update().isCurrent);
    repository.reset();
    std::filesystem::remove_all(primaryFolder.path());
    EXPECT_EQ(restoredFromCopy(), 3u);
}

// Where the account has no folder of its own for the exclusion, another writer of this
// computer could be writing the copy unseen: every writer is refused with a sentence that
// says how to put it right, before it writes anything.
TEST_F(CopyUpdates, NoWriterWritesACopyWhereTheOthersOfThisComputerCannotBeKeptOut) {
    backUp({{"note", bytesOf("one")}});
    update();
    backUp({{"note", bytesOf("two")}});
    const testing::NoPrivateFolder nowhere;
    expectEveryWriterRefused(
        "without keeping other writers out",
        [&](const std::string& writer, const Replicator::Error& refused) {
            EXPECT_EQ(refused.kind(), Replicator::Error::Kind::notExcluded) << writer;
            const std::string said = refused.what();
            EXPECT_TRUE(
                said.starts_with("Tandrel did not write to this copy: it cannot make "
                                 "sure that no other Tandrel of yours"))
                << said;
            EXPECT_NE(said.find(nowhere / "home/.tandrel"), std::string::npos) << said;
        });
}

// Passes every call on, and asks the run to stop once it has written its first pack.
class StopsAfterAPack final : public ForwardingDestination {
public:
    StopsAfterAPack(std::shared_ptr<Destination> underlying, std::stop_source& stopping)
        : ForwardingDestination(std::move(underlying)), stopping_(stopping) {}

    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (path.components().front() == "packs") stopping_.request_stop();
        return ForwardingDestination::openWrite(path);
    }

private:
    std::stop_source& stopping_;
};

// A program that is ending asks its copy update to stop: the run lets the copy go before
// the next pack, keeping the pack it copied as checked and the copy's head as it was, so
// the next update copies only the rest.
TEST_F(CopyUpdates, AnUpdateAskedToStopKeepsWhatItCopiedAndTheNextCopiesOnlyTheRest) {
    backUp({{"note", bytesOf("one")}});
    update();
    backUp({{"photo", testing::splitMixBytes(200'000, 8)}});
    backUp({{"movie", testing::splitMixBytes(200'000, 9)}});
    ASSERT_EQ(packsIn(packsOn(*primary), packsOn(*copy)).size(), 2u);
    const Bytes headBefore = copy->read(RepositoryLayout::head(), std::nullopt);

    std::stop_source stopping;
    const auto stops = std::make_shared<StopsAfterAPack>(copy, stopping);
    try {
        Replicator().replicate(*repository, *stops, keys, stopping.get_token());
        ADD_FAILURE() << "a run asked to stop went on to the end";
    } catch (const Replicator::Error& stopped) {
        EXPECT_EQ(stopped.kind(), Replicator::Error::Kind::stopped);
        EXPECT_STREQ(stopped.what(),
                     "The update of this copy was stopped before it ended. What it copied is "
                     "kept, and the next update copies the rest.");
    }
    EXPECT_EQ(copy->read(RepositoryLayout::head(), std::nullopt), headBefore);
    const PackBag stillLacking = packsIn(packsOn(*primary), packsOn(*copy));
    EXPECT_EQ(stillLacking.size(), 1u);
    const auto recorded = CopyChecks::recordedPacks(*copy, keys, cipher);
    ASSERT_TRUE(recorded);
    for (const PackID& pack : packsOn(*copy))
        EXPECT_TRUE(recorded->contains(pack)) << "a pack the stopped run wrote is not recorded";

    const auto report = update();
    EXPECT_TRUE(report.isCurrent);
    EXPECT_EQ(report.packsCopied, 1);
    // Only the pack it lacked is read, and read back once written: the one the stopped
    // run checked is read on neither side.
    EXPECT_EQ(primary->packsRead(), stillLacking);
    EXPECT_EQ(copyReads->packsRead(), stillLacking);
    repository.reset();
    std::filesystem::remove_all(primaryFolder.path());
    EXPECT_EQ(restoredFromCopy(), 3u);
}

}  // namespace
}  // namespace tandrel::copyUpdatesTests
