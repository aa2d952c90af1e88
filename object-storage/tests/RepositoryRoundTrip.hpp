#pragma once
// A whole repository kept on a network destination: created, backed up into from a
// folder with awkward names and a file of many chunks, verified deeply, opened afresh
// and restored into a new folder, byte for byte.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

namespace tandrel::testing {

inline void expectRepositoryRoundTrip(
    const std::function<std::shared_ptr<Destination>()>& makeDestination) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source + "/deep/er/still deeper");
    std::string large(5 * 1024 * 1024 + 4321, '\0');
    std::mt19937_64 random(34);
    for (char& byte : large)
        byte = static_cast<char>(random());
    writeFile(source + "/large.bin", large);
    writeFile(source + "/empty", "");
    writeFile(source + "/deep/a name with spaces.txt", "spaces\n");
    writeFile(source + "/deep/er/caf\u00e9 \u00fcber \u65e5\u672c.txt", "not ASCII\n");
    writeFile(source + "/deep/er/still deeper/last", std::string(100'000, 'L'));

    const Date now(800'000'000);
    auto repository = Repository::create(makeDestination(), testKeys(),
                                         DeviceID(DeviceID::Bytes{7}), "1.0", std::nullopt, 2, now);
    RepositoryBackupTarget target(*repository);
    const SnapshotID snapshot =
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;

    const auto report = repository->verify(Verification::Depth::deep(), now);
    EXPECT_TRUE(report.isFullyVerified());
    EXPECT_GT(report.packsTotal, 0);
    repository.reset();

    const auto reopened =
        Repository::open(makeDestination(), testKeys(), DeviceID(DeviceID::Bytes{7}), "1.0",
                         std::nullopt, Repository::Access::readOnly);
    ASSERT_EQ(reopened.repository->snapshotIDs(), std::vector<SnapshotID>{snapshot});
    const std::string restored = folder / "restored";
    const auto result = RestoreCoordinator().restore(snapshot, *reopened.repository, restored, {});
    EXPECT_TRUE(result.isComplete());
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.filesRestored, 5u);
    expectSameItems(
        source, restored,
        {"/large.bin", "/empty", "/deep", "/deep/a name with spaces.txt",
         "/deep/er/caf\u00e9 \u00fcber \u65e5\u672c.txt", "/deep/er/still deeper/last"});
}

}  // namespace tandrel::testing
