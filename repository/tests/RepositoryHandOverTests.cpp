#include "RepositoryFixture.hpp"

#include "platform/random/SecureRandom.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/store/RepositoryIndex.hpp"

#include <mutex>
#include <unordered_map>

namespace tandrel::repositoryHandOverTests {
namespace {

using testing::RepositoryFixture;
using Operation = FaultInjectingDestination::Operation;

// Hands batches over and keeps what the repository says of each.
class HandOverTest : public RepositoryFixture {
protected:
    std::shared_ptr<Repository> repository = create();
    std::mutex mutex;
    std::vector<std::vector<Repository::Stored>> placed;  // in the order they were told
    std::vector<std::vector<std::uint8_t>> handed;        // every chunk, in hand-over order
    bool keepHanded = true;

    std::vector<BlobID> handOver(std::vector<std::vector<std::uint8_t>> chunks) {
        auto owner = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(chunks));
        std::vector<std::span<const std::uint8_t>> views;
        std::vector<BlobID> expected;
        for (const auto& chunk : *owner) {
            expected.push_back(repository->cipher().identity(chunk));
            views.emplace_back(chunk);
            if (keepHanded) handed.push_back(chunk);
        }
        const std::vector<BlobID> ids =
            repository
                ->handOver({std::move(owner), std::move(views)}, BlobType::data,
                           [this](const std::vector<Repository::Stored>& stored) {
                               std::lock_guard lock(mutex);
                               placed.push_back(stored);
                           })
                .get();
        EXPECT_EQ(ids, expected);  // the repository names each chunk by its own keyed hash
        return ids;
    }
    // Hands several batches over in one call; each yields its own identifiers.
    std::vector<Repository::Named> handOverTogether(
        std::vector<std::vector<std::vector<std::uint8_t>>> batches) {
        std::vector<Repository::HandedBatch> handing;
        std::vector<Repository::Named> named;
        for (auto& chunks : batches) {
            auto owner =
                std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(chunks));
            std::vector<std::span<const std::uint8_t>> views;
            for (const auto& chunk : *owner) {
                views.emplace_back(chunk);
                if (keepHanded) handed.push_back(chunk);
            }
            Repository::HandedBatch batch{{std::move(owner), std::move(views)},
                                          [this](const std::vector<Repository::Stored>& stored) {
                                              std::lock_guard lock(mutex);
                                              placed.push_back(stored);
                                          },
                                          {}};
            named.push_back(batch.named.get_future().share());
            handing.push_back(std::move(batch));
        }
        repository->handOver(std::move(handing), BlobType::data);
        return named;
    }
    static std::vector<std::uint8_t> bytes(std::string_view text) {
        return {text.begin(), text.end()};
    }
    std::vector<bool> newness(const BlobID& first, const BlobID& second) {
        for (const auto& batch : placed) {
            if (batch.size() == 2 && batch[0].id == first && batch[1].id == second)
                return {batch[0].isNew, batch[1].isNew};
        }
        ADD_FAILURE() << "batch never reported";
        return {};
    }
};

// Batches handed over one by one, or several in one call, are stored alike.
class HandOverOrderTest : public HandOverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HandOverOrderTest, BatchesAreStoredAsIfOneFollowedTheOtherAndEnterThePackInHandOverOrder) {
    // A large incompressible chunk first, so later small ones finish sealing first.
    const auto large = SecureRandom::bytes(3u << 20);
    std::vector<BlobID> first;
    std::vector<BlobID> second;
    std::vector<BlobID> third;
    if (GetParam()) {
        const auto named =
            handOverTogether({{large, bytes("B")}, {large, bytes("C")}, {bytes("D"), bytes("C")}});
        first = named[0].get();
        second = named[1].get();
        third = named[2].get();
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ((std::vector{first, second, third})[i / 2][i % 2],
                      repository->cipher().identity(handed[i]));
        }
    } else {
        first = handOver({large, bytes("B")});
        second = handOver({large, bytes("C")});
        third = handOver({bytes("D"), bytes("C")});
    }
    repository->finishHandOvers();

    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(newness(first[0], first[1]), (std::vector<bool>{true, true}));
    EXPECT_EQ(newness(second[0], second[1]), (std::vector<bool>{false, true}));
    EXPECT_EQ(newness(third[0], third[1]), (std::vector<bool>{true, false}));

    commit(*repository, first[0]);
    const RepositoryIndex index = RepositoryDamage::rebuildIndexFromPacks(*repository);
    std::uint64_t previous = 0;
    for (const BlobID& id : {first[0], first[1], second[1], third[0]}) {
        const auto location = index.location(id);
        ASSERT_TRUE(location);
        EXPECT_GT(location->entry.offset, previous);
        previous = location->entry.offset;
    }
    for (std::size_t i = 0; i < handed.size(); ++i)
        EXPECT_EQ(repository->blob(repository->cipher().identity(handed[i])), handed[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(OneByOneAndTogether, HandOverOrderTest, ::testing::Bool());

// Packs of 1 MiB rather than 64, chunks of 64 KiB rather than 4 MiB and hand-overs
// held to three chunks, as the default dozen average ones are three such large ones:
// packs fill, are written and fail the same with a sixty-fourth of the bytes.
constexpr Repository::Limits smallPacks{.packBytes = 1 << 20, .handOverBytes = 192u << 10};
// Enough incompressible chunks for a pack to fill and be written while more arrive.
constexpr std::size_t chunkBytes = 64u << 10;
constexpr std::size_t chunksPerPack = smallPacks.packBytes / chunkBytes;
constexpr std::size_t chunksPastOnePack = chunksPerPack + 3;

TEST_F(HandOverTest, FullPacksAreWrittenWhileBatchesKeepComing) {
    repository->setLimits(smallPacks);
    std::vector<BlobID> ids;
    for (std::size_t i = 0; i < chunksPastOnePack; ++i)
        ids.push_back(handOver({SecureRandom::bytes(chunkBytes)}).front());
    repository->finishHandOvers();

    // The full pack is written and indexed before any commit; the rest waits in the open pack.
    EXPECT_EQ(packFiles().size(), 1u);
    EXPECT_GT(repository->blobCount(), 0);
    EXPECT_LT(repository->blobCount(), static_cast<std::int64_t>(ids.size()));
    commit(*repository, ids.front());
    EXPECT_EQ(repository->blobCount(), static_cast<std::int64_t>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(repository->blob(ids[i]), handed[i]) << i;
}

// A pack streams out while it fills, so once its commit fails its blobs are nowhere:
// the failure stops the hand-overs, is thrown, and refuses every later commit of the
// object, so that no snapshot ever refers to a blob that was reported placed and lost.
// The pack put in place beside the failed one, and the one made ready behind them, may
// land, holding only their own blobs.
TEST_F(HandOverTest, AFailedPackWriteStopsTheHandOversIsThrownAndNoCommitReferencesItsBlobs) {
    repository->setLimits(smallPacks);
    keepHanded = false;
    location.destination->failCall(Operation::commit,
                                   location.destination->callCount(Operation::commit) + 1,
                                   DestinationError::ioFailed(RepoPath(), "Input/output error"));
    std::vector<BlobID> ids;
    bool refused = false;
    // The failure of the first pack is learnt by the time the fourth one fills.
    for (std::size_t i = 0; i < 4 * chunksPastOnePack && !refused; ++i) {
        try {
            ids.push_back(handOver({SecureRandom::bytes(chunkBytes)}).front());
        } catch (const DestinationError&) {
            refused = true;  // the hand-overs after the failure are refused
        }
    }
    // Batches handed over together after the failure each hear it, and no identifiers.
    for (const auto& named : handOverTogether({{bytes("E")}, {bytes("F"), bytes("G")}})) {
        EXPECT_THROW(named.get(), DestinationError);
    }
    EXPECT_THROW(repository->finishHandOvers(), DestinationError);
    EXPECT_NO_THROW(repository->finishHandOvers());  // the failure is forgotten once told
    const std::size_t firstPack = chunksPerPack;
    ASSERT_GT(ids.size(), firstPack);
    const auto heldNone = [&](const Repository& held) {
        for (std::size_t i = 0; i < firstPack; ++i)
            EXPECT_FALSE(held.contains(ids[i])) << i;
        EXPECT_LE(held.blobCount(), static_cast<std::int64_t>(2 * firstPack));
    };
    heldNone(*repository);

    std::size_t reported = 0;
    for (const auto& batch : placed)
        reported += batch.size();
    EXPECT_GE(reported, chunksPerPack);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(commit(*repository, ids.front()), DestinationError);
    EXPECT_LE(packFiles().size(), 2u);
    const auto reopened = open().repository;
    EXPECT_TRUE(reopened->snapshotIDs().empty());
    heldNone(*reopened);
}

// A pack is read back while the next ones are put in place. The pack whose check reads
// first reads back wrong, though sound where it lies, and stops the hand-overs once the
// fourth pack after it fills; the packs put in place beside its check are kept, and the
// commit checks it again and keeps every blob reported placed.
TEST_F(HandOverTest, APackReadBackWrongBesideTheNextPacksCommitIsCheckedAgainAndLosesNothing) {
    repository->setLimits(smallPacks);
    keepHanded = false;
    location.destination->flipByteOnRead(location.destination->callCount(Operation::read) + 1, 40);
    std::unordered_map<BlobID, std::vector<std::uint8_t>> chunks;
    bool refused = false;
    // Mostly the first pack; on a busy machine the check of another of the packs in
    // flight with it (four at most here) may read first, so they stop by the eighth.
    for (std::size_t i = 0; i < 9 * chunksPastOnePack && !refused; ++i) {
        auto chunk = SecureRandom::bytes(chunkBytes);
        const BlobID id = repository->cipher().identity(chunk);
        chunks.emplace(id, chunk);
        try {
            handOver({std::move(chunk)});
        } catch (const PackFile::Error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_THROW(repository->finishHandOvers(), PackFile::Error);
    EXPECT_EQ(repository->health().badReads, 1);

    std::vector<BlobID> reported;
    for (const auto& batch : placed) {
        for (const auto& stored : batch)
            reported.push_back(stored.id);
    }
    // More than the first pack and the ones put in place beside its check.
    EXPECT_GT(reported.size(), 3 * (chunksPastOnePack - 3));
    commit(*repository, reported.front());
    const auto reopened = open().repository;
    EXPECT_EQ(reopened->snapshotIDs().size(), 1u);
    for (const BlobID& id : reported)
        EXPECT_EQ(reopened->blob(id), chunks.at(id));
}

}  // namespace
}  // namespace tandrel::repositoryHandOverTests
