// A copy of a real repository kept on another computer, end to end: pair, connect,
// replicate (with packs larger than one frame's part), verify the copy there, and
// restore from it.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/replicate/Replicator.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"
#include "transfer/tests/TransferFixture.hpp"

#include <filesystem>
#include <random>

namespace tandrel::remoteCopyTests {
namespace {

using testing::ReceivingComputer;
using Kind = PairingDesk::Device::Kind;

void copyEndToEnd(std::size_t largeFileBytes, std::size_t partBytes) {
    ReceivingComputer mac({}, partBytes);
    TransferClient client(mac.discovery);
    const auto found = mac.startOffering(client, "QRST23");
    const auto paired = client.pair(found, "qrst 23", "Laptop", Kind::mac);
    paired.link->close();

    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source + "/deep");
    std::string large(largeFileBytes, '\0');
    std::mt19937_64 random(37);
    for (char& byte : large)
        byte = static_cast<char>(random());
    testing::writeFile(source + "/large.bin", large);
    testing::writeFile(source + "/deep/small.txt", "small\n");
    testing::writeFile(source + "/empty", "");

    const Date now(800'000'000);
    auto primary = testing::createRepository(folder / "primary", now);
    RepositoryBackupTarget target(*primary);
    const SnapshotID snapshot =
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Laptop", std::nullopt)
            .snapshotID;

    // The copy: connect again with the stored secret, found by the name.
    const auto link = PairedComputer{found.name}.connect(paired.secret.span(), client);
    const auto remote = TransferClient::destination(link, partBytes);
    const auto report = Replicator().replicate(*primary, *remote, testing::testKeys());
    EXPECT_TRUE(report.isCurrent);
    EXPECT_TRUE(report.failedObjects.empty());
    ASSERT_GT(report.packsCopied, 0);
    EXPECT_GT(report.bytesCopied, static_cast<std::int64_t>(largeFileBytes));
    // At least one pack did not fit one part.
    const auto packs = RepositoryDamage::verify(*primary, Verification::Depth::deep(), now);
    EXPECT_TRUE(packs.isFullyVerified());

    // Verified there, through the link, and restored from it byte for byte.
    const auto copy = Repository::open(remote, testing::testKeys(), DeviceID(DeviceID::Bytes{1}),
                                       "1.0", std::nullopt, Repository::Access::readOnly);
    ASSERT_EQ(copy.repository->snapshotIDs(), std::vector<SnapshotID>{snapshot});
    const auto verified =
        RepositoryDamage::verify(*copy.repository, Verification::Depth::deep(), now);
    EXPECT_TRUE(verified.isFullyVerified());
    EXPECT_EQ(verified.packsTotal, packs.packsTotal);
    const std::string restored = folder / "restored";
    const auto result = RestoreCoordinator().restore(snapshot, *copy.repository, restored, {});
    EXPECT_TRUE(result.isComplete());
    EXPECT_TRUE(result.failures.empty());
    testing::expectSameItems(source, restored,
                             {"/large.bin", "/deep", "/deep/small.txt", "/empty"});

    // The other computer keeps the copy in the paired device's own folder.
    const auto device = mac.server->pairedDevices().at(0);
    std::int64_t largestPack = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(mac.storageOf(device) + "/packs")) {
        if (entry.is_regular_file())
            largestPack = std::max(largestPack, static_cast<std::int64_t>(entry.file_size()));
    }
    EXPECT_GT(largestPack, static_cast<std::int64_t>(partBytes));
}

TEST(RemoteCopy, PacksLargerThanOneFrameCrossAndTheCopyRestores) {
    copyEndToEnd(6 * 1024 * 1024 + 123, 256 * 1024);
}

}  // namespace
}  // namespace tandrel::remoteCopyTests
