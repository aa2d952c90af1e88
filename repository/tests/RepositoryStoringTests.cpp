/*
 * These tests store blobs through a Repository and then check storage from the outside: the pack,
 * index, snapshot and head files, and what a second opening reads. A stored blob first waits in an
 * open pack; it becomes readable once that pack is closed by a limit or by a commit, and entries
 * reach an index file at their own limit or at a commit. One group runs on a scratch folder, one
 * in memory with lowered limits, and the last makes chosen storage calls fail. Order matters
 * throughout, since the same assertion can hold after a commit and not before it.
 */
#include "RepositoryFixture.hpp"
#include "storage/testing/InMemoryDestination.hpp"

#include "platform/random/SecureRandom.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryIndex.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace tandrel::repositoryStoringTests {
namespace {

using testing::RepositoryFixture;
using testing::view;
using Operation = FaultInjectingDestination::Operation;

using RepositoryStoreTest = RepositoryFixture;

// The second "A" of the batch returns the first one's ID with isNew false, so callers can use the
// result at their own input's position.
TEST_F(RepositoryStoreTest, RepeatsAreKnownWithinABatchTheOpenPackAndTheIndex) {
    const auto repository = create();
    const auto results = storeTexts(*repository, {"A", "B", "A"});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].isNew);
    EXPECT_TRUE(results[1].isNew);
    EXPECT_EQ(results[2], (Repository::Stored{results[0].id, false}));
    EXPECT_EQ(results[0].id, repository->cipher().identity(view("A")));

    // In the open pack only: known, counted by contains() but not by blobCount().
    EXPECT_EQ(repository->store(view("B"), BlobType::data),
              (Repository::Stored{results[1].id, false}));
    // A blob in the open pack has no place in storage yet, so contains() knows it while blob()
    // throws.
    EXPECT_TRUE(repository->contains(results[0].id));
    EXPECT_EQ(repository->blobCount(), 0);
    EXPECT_THROW(repository->blob(results[0].id), Repository::Error);

    // The commit closes the open pack, which moves both blobs into the count and makes them
    // readable. The root is a plain data blob, which commit accepts.
    commit(*repository, results[0].id);
    EXPECT_EQ(repository->blobCount(), 2);
    EXPECT_EQ(testing::text(repository->blob(results[1].id)), "B");
    for (const auto& again : storeTexts(*repository, {"B", "A"}))
        EXPECT_FALSE(again.isNew);
    EXPECT_TRUE(testing::storeBatch(*repository, {}).empty());
}

// The check relies on all eight blobs sharing one pack, because offsets in different packs can't
// be compared. They add up to about 10 MiB, well below the default 64 MiB.
TEST_F(RepositoryStoreTest, BlobsEnterThePackInInputOrderWhateverOrderTheySealIn) {
    const auto repository = create();
    // Large incompressible chunks first, so the later small ones finish sealing first.
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t size : {4u << 20, 2u << 20, 1u << 20, 4096u, 100u, 10u, 3u << 20, 50u}) {
        chunks.push_back(SecureRandom::bytes(size));
    }
    // The spans point into the chunks, which must stay unchanged until the last comparison below.
    const std::vector<std::span<const std::uint8_t>> views(chunks.begin(), chunks.end());
    const auto results = testing::storeBatch(*repository, views);
    commit(*repository, results[0].id);

    // Starting at zero with a strict comparison also requires the first blob to lie past the start
    // of the pack, where the header is.
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].isNew);
        // The offsets come from the written packs, not from the index the repository built while
        // storing. The entry is copied because the rebuilt index is a temporary that ends with
        // this statement.
        const PackFile::Entry entry =
            RepositoryDamage::rebuildIndexFromPacks(*repository).location(results[i].id)->entry;
        EXPECT_GT(entry.offset, previous) << i;
        previous = entry.offset;
        EXPECT_EQ(repository->blob(results[i].id), chunks[i]);
    }
}

TEST_F(RepositoryStoreTest, ACommitWithNothingNewWritesOnlyTheRecordAndTheHead) {
    const auto repository = create();
    const BlobID root = repository->store(view("root tree"), BlobType::tree).id;
    const SnapshotID first = commit(*repository, root);
    // Counted after the first commit, which had to write the root's pack, so growth from here on
    // belongs to the second commit.
    const std::size_t packs = packFiles().size();
    const std::size_t indexFiles = namesIn(RepositoryLayout::indexDirectory()).size();

    // The flags go in as reconciled, partial and are expected back as partial, reconciled: the
    // record's order doesn't follow the caller's.
    const SnapshotID second =
        commit(*repository, root, {SnapshotFlag::reconciled, SnapshotFlag::partial});
    EXPECT_EQ(packFiles().size(), packs);
    EXPECT_EQ(namesIn(RepositoryLayout::indexDirectory()).size(), indexFiles);
    EXPECT_EQ(namesIn(RepositoryLayout::snapshotsDirectory()).size(), 2u);
    EXPECT_EQ(repository->counter(), 2u);
    EXPECT_EQ(repository->snapshotIDs(), (std::vector<SnapshotID>{first, second}));

    const SnapshotRecord record = repository->snapshot(second);
    EXPECT_EQ(record.counter, 2u);
    EXPECT_EQ(record.flags, (std::vector<std::string>{"partial", "reconciled"}));
    EXPECT_FALSE(record.anomalyDetectedAt);
    EXPECT_EQ(record.rootTree, std::vector<std::uint8_t>(root.bytes().begin(), root.bytes().end()));
    EXPECT_EQ(record.appVersion, "1.4");
    EXPECT_EQ(record.deviceName, "Laptop");
    EXPECT_EQ(record.excludeRules, std::vector<std::string>{"*.tmp"});
    ASSERT_EQ(record.sources.size(), 1u);
    EXPECT_EQ(record.sources[0].kind, "folder");

    const SnapshotID third = commit(*repository, root, {SnapshotFlag::anomalyDetected});
    // The anomaly flag also fills anomalyDetectedAt, with the snapshot's own creation time; the
    // second record, without the flag, has none.
    EXPECT_EQ(repository->snapshot(third).anomalyDetectedAt, repository->snapshot(third).createdAt);
    // The head is read from the folder and opened with the keys, so this checks the stored file
    // and not the repository's own idea of its counter.
    const auto head = SignedFile::open<HeadRecord>(
        location.local->read(RepositoryLayout::head(), {}), keys, repository->cipher());
    EXPECT_EQ(head.counter, 3u);
    EXPECT_EQ(head.snapshots.back(), third.value());
}

// Thresholds of whole packs and index files, in memory, at limits a hundredth of the
// format's own (64 MiB packs and 50,000 blobs), which reach them the same way.
class RepositoryThresholdTest : public ::testing::Test {
protected:
    // 640 KiB is 655,360 bytes, close to a hundredth of 64 MiB; 500 is exactly a hundredth of
    // 50,000.
    static constexpr Repository::Limits limits{
        .packBytes = 640 << 10, .packBlobs = 500, .indexEntries = 500};
    // Must stay declared above the repository, whose initializer calls created(), which uses this
    // pointer.
    std::shared_ptr<InMemoryDestination> memory = std::make_shared<InMemoryDestination>();
    std::shared_ptr<Repository> repository = created();
    // Runs on across calls of storeTiny, so a later call doesn't repeat an earlier blob and have
    // it dropped as known.
    std::uint64_t next = 0;

    std::shared_ptr<Repository> created() {
        auto made = Repository::create(memory, testing::fixedKeys(), testing::thisDevice, "1.4",
                                       std::nullopt, 2, Date(800'000'000));
        // The limits belong to the Repository object and not to the stored format, so each newly
        // opened one needs them set again.
        made->setLimits(limits);
        return made;
    }
    // `count` distinct blobs of eight bytes each, one at a time: the batch path is
    // covered elsewhere, and this keeps the run short.
    std::vector<Repository::Stored> storeTiny(std::size_t count) {
        std::vector<Repository::Stored> stored;
        stored.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t n = next++;
            std::array<std::uint8_t, 8> chunk;
            // The eight bytes of the number are the whole chunk, so different numbers give
            // different blobs.
            std::memcpy(chunk.data(), &n, sizeof n);
            stored.push_back(repository->store(chunk, BlobType::data));
        }
        return stored;
    }
    // One incompressible blob that fills a pack by itself.
    BlobID storeWholePack() {
        // Random bytes don't compress, so the content alone reaches the size limit and the pack
        // closes within this call.
        return repository->store(SecureRandom::bytes(limits.packBytes), BlobType::data).id;
    }
    std::size_t files(const RepoPath& folder) { return memory->list(folder).size(); }
};

TEST_F(RepositoryThresholdTest, TheLimitsAreTheFormatsOwnByDefault) {
    EXPECT_EQ(Repository::Limits{}.packBytes, 64 << 20);
    EXPECT_EQ(Repository::Limits{}.packBlobs, 50'000);
    EXPECT_EQ(Repository::Limits{}.indexEntries, 50'000);
}

// Of 501 blobs, the first 500 close a pack and fill an index file in the same step. The last one
// starts a new pack: it is known but not yet readable.
TEST_F(RepositoryThresholdTest, APackClosesAtItsLastBlob) {
    const auto stored = storeTiny(limits.packBlobs + 1);
    EXPECT_EQ(repository->blobCount(), limits.packBlobs);
    EXPECT_TRUE(repository->contains(stored.back().id));
    EXPECT_THROW(repository->blob(stored.back().id), Repository::Error);
    EXPECT_EQ(repository->blob(stored[limits.packBlobs - 1].id).size(), 8u);
    EXPECT_EQ(files(RepositoryLayout::indexDirectory()), 1u);
}

// Entries add up across packs: 498 tiny blobs and one large one make 499 and no index file, and
// the next large blob brings the 500th and the file.
TEST_F(RepositoryThresholdTest, AnIndexFileIsWrittenAtItsLastEntryNotBefore) {
    storeTiny(limits.indexEntries - 2);
    storeWholePack();  // a pack of all but one of the entries, closed by its size
    EXPECT_EQ(repository->blobCount(), limits.indexEntries - 1);
    EXPECT_EQ(files(RepositoryLayout::indexDirectory()), 0u);
    storeWholePack();  // a pack of one blob
    EXPECT_EQ(repository->blobCount(), limits.indexEntries);
    EXPECT_EQ(files(RepositoryLayout::indexDirectory()), 1u);
    // A second opening has only what is in storage to go by, so its count shows that the index
    // covers both packs.
    const auto reopened = Repository::open(memory, testing::fixedKeys(), testing::thisDevice, "1.4",
                                           std::nullopt, Repository::Access::readOnly);
    EXPECT_EQ(reopened.repository->blobCount(), limits.indexEntries);
}

TEST_F(RepositoryThresholdTest, PacksFoundWithoutAnIndexAreIndexedByTheNextCommit) {
    // A run that ends before its commit leaves a written pack that no index file lists.
    const BlobID orphan = storeWholePack();
    // Dropping the object without a commit stands for the interrupted run.
    repository.reset();
    const auto open = [&] {
        auto opened = Repository::open(memory, testing::fixedKeys(), testing::thisDevice, "1.4",
                                       std::nullopt, Repository::Access::readWrite)
                          .repository;
        opened->setLimits(limits);
        return opened;
    };
    repository = open();
    // The opening found the orphan in its pack: it can be read, and storing the same content again
    // counts as a repeat.
    EXPECT_FALSE(repository->store(repository->blob(orphan), BlobType::data).isNew);
    EXPECT_TRUE(storeTiny(1).front().isNew);  // so that the commit writes an index file
    repository->commit(orphan, {}, {}, {}, "Laptop", {}, std::nullopt, Date(800'000'100));
    // Two entries are far below the limit of 500, so it was the commit that wrote this file.
    ASSERT_EQ(files(RepositoryLayout::indexDirectory()), 1u);

    // Now an index file exists, so nothing rebuilds the index again: it must list the pack.
    repository = open();
    EXPECT_EQ(repository->blob(orphan).size(), static_cast<std::size_t>(limits.packBytes));
}

using RepositoryFaultTest = RepositoryFixture;

// A commit reads its pack back before counting the blobs as stored. After a mismatch they are
// still held, so the second commit succeeds without storing them again.
TEST_F(RepositoryFaultTest, APackThatReadsBackWrongIsABadReadAndIsWrittenAgainByTheNextCommit) {
    const auto repository = create();
    const auto stored = storeTexts(*repository, {"one", "two"});
    // Calls are numbered over the destination's whole life, so the current count plus one means
    // the next read, here the reading back of the pack.
    location.destination->flipByteOnRead(location.destination->callCount(Operation::read) + 1, 40);
    EXPECT_THROW(commit(*repository, stored[0].id), PackFile::Error);
    EXPECT_EQ(repository->health().badReads, 1);
    EXPECT_TRUE(repository->health().firstFaultAt);
    EXPECT_EQ(repository->blobCount(), 0);

    const SnapshotID snapshot = commit(*repository, stored[0].id);
    EXPECT_EQ(repository->health().goodOperations, 1);
    const auto reopened = open().repository;
    EXPECT_EQ(reopened->snapshotIDs(), std::vector<SnapshotID>{snapshot});
    EXPECT_EQ(testing::text(reopened->blob(stored[1].id)), "two");
}

// Health separates the two faults: content that comes back wrong is a bad read, while a read that
// fails with an I/O error is a disappearance.
TEST_F(RepositoryFaultTest, APackThatCannotBeReadBackIsADisappearance) {
    const auto repository = create();
    const auto stored = storeTexts(*repository, {"one"});
    location.destination->failCall(Operation::read,
                                   location.destination->callCount(Operation::read) + 1,
                                   DestinationError::ioFailed(RepoPath(), "Input/output error"));
    EXPECT_THROW(commit(*repository, stored[0].id), DestinationError);
    EXPECT_EQ(repository->health().disappearances, 1);
    EXPECT_EQ(repository->health().badReads, 0);
}

// A small backup run of two commits over a destination that fails one chosen call.
// Whatever fails, reopening works, every snapshot reported committed reads back, and
// every blob reported stored before a successful commit is there.
TEST(RepositoryFaultSweep, NoFailedCallLosesWhatWasReportedDone) {
    const RepositoryKeys keys = testing::fixedKeys();
    // Returns only what the repository reported as done: the snapshots whose commit returned, and
    // the blobs stored before the last such commit.
    const auto run = [&](FaultInjectingDestination& destination) {
        std::vector<SnapshotID> committed;
        std::vector<std::pair<BlobID, std::string>> kept;
        std::vector<std::pair<BlobID, std::string>> stored;
        std::shared_ptr<Repository> repository;
        const auto storeAll = [&](const std::vector<std::string>& texts) {
            std::vector<std::span<const std::uint8_t>> chunks;
            for (const std::string& t : texts)
                chunks.push_back(view(t));
            // If the batch throws, none of its texts is noted, so nothing is later demanded of it.
            const auto results = testing::storeBatch(*repository, chunks);
            for (std::size_t i = 0; i < texts.size(); ++i)
                stored.emplace_back(results[i].id, texts[i]);
        };
        const auto commitNow = [&] {
            // The ID is noted, and the stored list copied to kept, only after commit returns. A
            // commit that throws leaves both as they were.
            committed.push_back(repository->commit(stored.front().first, {}, {}, {}, "Laptop", {},
                                                   std::nullopt, Date(800'000'000)));
            kept = stored;
        };
        try {
            // The deleter does nothing because the caller owns the destination, which must outlive
            // this repository.
            repository =
                Repository::open(std::shared_ptr<Destination>(&destination, [](Destination*) {}),
                                 keys, testing::thisDevice, "1.4", std::nullopt,
                                 Repository::Access::readWrite)
                    .repository;
            storeAll({"a", "b", "c"});
            commitNow();
            storeAll({"d", "a", "e"});
            commitNow();
        } catch (...) {
            // Only one call is made to fail, so a second try can succeed and then vouches for what
            // was stored so far. With nothing stored there is no root to commit, and front() needs
            // one.
            if (repository && !stored.empty()) {
                try {
                    commitNow();
                } catch (...) {
                }
            }
        }
        return std::make_pair(committed, kept);
    };

    // How many calls of each kind a clean run makes.
    const auto freshRepository = [&] {
        // Created directly in memory, so the calls of the creation are neither counted nor made to
        // fail.
        auto memory = std::make_shared<InMemoryDestination>();
        Repository::create(memory, keys, testing::thisDevice, "1.4", std::nullopt, 2,
                           Date(800'000'000));
        return memory;
    };
    const std::vector<Operation> operations = {
        Operation::exists, Operation::size,   Operation::read,  Operation::openWrite,
        Operation::list,   Operation::remove, Operation::write, Operation::commit};
    std::map<Operation, std::size_t> counts;
    {
        auto memory = freshRepository();
        FaultInjectingDestination clean(memory);
        const auto [committed, kept] = run(clean);
        // A run that needed its second try would give the wrong counts for the sweep.
        ASSERT_EQ(committed.size(), 2u);
        for (Operation operation : operations)
            counts[operation] = clean.callCount(operation);
    }

    std::size_t runs = 0;
    for (Operation operation : operations) {
        for (std::size_t nth = 1; nth <= counts[operation]; ++nth) {
            // Each failure gets its own repository, so that no run inherits another's damage.
            auto memory = freshRepository();
            FaultInjectingDestination faulty(memory);
            faulty.failCall(operation, nth, DestinationError::ioFailed(RepoPath(), "injected"));
            const auto [committed, kept] = run(faulty);
            ++runs;
            const std::string label = "operation " + std::to_string(static_cast<int>(operation)) +
                                      " call " + std::to_string(nth);

            // Opened past the failing destination, to judge only what the run left in storage.
            const auto reopened = Repository::open(memory, keys, testing::thisDevice, "1.4",
                                                   std::nullopt, Repository::Access::readWrite)
                                      .repository;
            const std::vector<SnapshotID> listed = reopened->snapshotIDs();
            for (const SnapshotID& id : committed) {
                // Extra snapshots are allowed: a commit may have reached storage and still
                // reported a failure.
                EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << label;
                EXPECT_NO_THROW(reopened->snapshot(id)) << label;
            }
            for (const auto& [id, content] : kept) {
                try {
                    EXPECT_EQ(testing::text(reopened->blob(id)), content) << label;
                } catch (const std::exception& error) {
                    // Caught here so that the remaining blobs and runs are still checked, with the
                    // failing call named.
                    ADD_FAILURE() << label << ": " << error.what();
                }
            }
            EXPECT_TRUE(memory->list(RepositoryLayout::tmpDirectory()).empty()) << label;
        }
    }
    // Guards against a sweep that passes because the counts came out as zero and nothing ran.
    EXPECT_GT(runs, 20u);
}

}  // namespace
}  // namespace tandrel::repositoryStoringTests
