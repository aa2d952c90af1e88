#include "repository/verify/RepositoryScan.hpp"

#include "MaintenanceTestSupport.hpp"

#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <gtest/gtest.h>

namespace tandrel::repositoryScanTests {
namespace {

using testing::bytesOf;
using Verification::Depth;

Verification::Report verify(testing::PackedRepository& repository, const Depth& depth) {
    RepositoryScan scan(repository.destination, repository.cipher, repository.index,
                        repository.head, repository.blobReader());
    return Verification::verify(depth, Date(0), scan);
}

TEST(RepositoryScan, MissingPacksFirstThenASampleOfThePresentOnes) {
    testing::PackedRepository repository;
    std::vector<PackID> packs;
    // Few packs: the counts of the rule itself are tested over a fake.
    for (int number = 0; number < 12; ++number) {
        repository.add(bytesOf("content " + std::to_string(number)));
        packs.push_back(repository.seal());
    }
    for (int number : {3, 5, 11})
        repository.local->remove(RepositoryLayout::pack(packs[number]));

    const auto report = verify(repository, Depth::sampling(0.2));

    EXPECT_EQ(report.packsChecked, 5);
    EXPECT_EQ(report.packsTotal, 12);
    // Each pack the listing leaves out is asked for: only that tells it is gone.
    EXPECT_EQ(repository.destination.callCount(FaultInjectingDestination::Operation::read), 5U);
    ASSERT_EQ(report.damaged.size(), 3U);
    for (const auto& damage : report.damaged)
        EXPECT_EQ(damage.reason, "it is missing");
    EXPECT_FALSE(report.isHealthy());
}

TEST(RepositoryScan, DamagedPacksSayWhyAndWhatTheyTouchInEverySnapshot) {
    testing::PackedRepository repository;
    const BlobID content = repository.add(bytesOf("the letter"));
    const PackID contentPack = repository.seal();
    const BlobID root = repository.tree({testing::folderEntry(
        "Documents", repository.tree({testing::fileEntry("letter.txt", {content})}))});
    const PackID treePack = repository.seal();
    std::vector<SnapshotID> snapshots;
    for (int run = 0; run < 3; ++run)
        snapshots.push_back(repository.commit(root));

    // One flipped byte past the blob, in the pack's contents list, damages the pack but
    // costs no file: the index still places the blob, which opens on its own.
    const auto intact = repository.local->read(RepositoryLayout::pack(contentPack), std::nullopt);
    auto bytes = intact;
    bytes[bytes.size() - 20] ^= 0x01;
    repository.put(RepositoryLayout::pack(contentPack), bytes);
    const auto framing = verify(repository, Depth::deep());
    ASSERT_EQ(framing.damaged.size(), 1U);
    EXPECT_EQ(framing.damaged[0].damagedBlobs, std::vector<BlobID>{});
    EXPECT_EQ(framing.damaged[0].affectedFileCount, 0);

    // One flipped byte inside the letter's blob, which starts after the pack's header.
    bytes = intact;
    bytes[12] ^= 0x01;
    repository.put(RepositoryLayout::pack(contentPack), bytes);

    const auto report = verify(repository, Depth::deep());

    ASSERT_EQ(report.damaged.size(), 1U);
    const auto& damage = report.damaged[0];
    EXPECT_EQ(damage.pack, contentPack);
    EXPECT_EQ(damage.reason, "its contents no longer match its name");
    EXPECT_EQ(damage.damagedBlobs, std::vector<BlobID>{content});
    EXPECT_EQ(damage.affectedSnapshots, snapshots);
    EXPECT_EQ(damage.affectedFileCount, 3);
    EXPECT_EQ(damage.affectedFiles, std::vector<std::string>(3, "Documents/letter.txt"));
    EXPECT_EQ(report.bytesRead, static_cast<std::uint64_t>(
                                    *repository.local->size(RepositoryLayout::pack(contentPack)) +
                                    *repository.local->size(RepositoryLayout::pack(treePack))));

    // A pack cut short, holding the trees: the whole snapshot's listing is lost.
    repository.put(RepositoryLayout::pack(treePack), bytesOf("short"));
    const auto cut = verify(repository, Depth::deep());
    ASSERT_EQ(cut.damaged.size(), 2U);
    for (const auto& found : cut.damaged) {
        if (found.pack != treePack) continue;
        EXPECT_EQ(found.reason, "it is shorter than a pack can be");
        EXPECT_EQ(found.unreachableSubtrees,
                  std::vector<std::string>{"everything in this snapshot"});
        EXPECT_EQ(found.affectedSnapshots.size(), 3U);
    }
}

// What a network destination throws when the server or the connection fails.
struct ConnectionLost : StorageServiceFailure {
    const char* what() const noexcept override { return "The network connection was lost."; }
};

// A server or network that fails now has damaged nothing: whether the failing read is
// a pack's, a snapshot record's or a folder's, the check ends unfinished and names no
// damage, so neither repair nor the health score act on it. The same read failing as a
// drive does (an I/O error) is still damage.
TEST(RepositoryScan, AStorageFailureEndsTheCheckUnfinishedWithoutMarkingDamage) {
    testing::PackedRepository repository;
    const BlobID content = repository.add(bytesOf("the letter"));
    repository.seal();
    const BlobID root = repository.tree({testing::fileEntry("letter.txt", {content})});
    repository.seal();
    repository.commit(root);
    const auto reads = [&] {
        return repository.destination.callCount(FaultInjectingDestination::Operation::read);
    };
    // Two packs, then the snapshot record, then its root folder.
    const std::size_t before = reads();
    ASSERT_TRUE(verify(repository, Depth::deep()).isFullyVerified());
    ASSERT_EQ(reads() - before, 4U);

    for (std::size_t failing = 1; failing <= 4; ++failing) {
        repository.destination.failCall(FaultInjectingDestination::Operation::read,
                                        reads() + failing, ConnectionLost());
        EXPECT_THROW(verify(repository, Depth::deep()), StorageServiceFailure)
            << "read " << failing << " was taken for damage";
    }

    repository.destination.failCall(FaultInjectingDestination::Operation::read, reads() + 1,
                                    DestinationError::ioFailed(RepoPath(), "EIO"));
    const auto report = verify(repository, Depth::deep());
    EXPECT_EQ(report.damaged.size(), 1U);
}

TEST(RepositoryScan, AnEmptyRepositoryIsFullyVerifiedWithoutReading) {
    testing::PackedRepository repository;
    const auto report = verify(repository, Depth::sampling(0.05));
    EXPECT_TRUE(report.isFullyVerified());
    EXPECT_EQ(repository.destination.callCount(FaultInjectingDestination::Operation::read), 0U);
}

}  // namespace
}  // namespace tandrel::repositoryScanTests
