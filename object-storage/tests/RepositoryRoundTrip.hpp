#pragma once
// A whole repository kept on a network destination, as a person uses one: created,
// backed up into from a folder with awkward names and a file of many chunks, verified
// deeply, opened afresh and restored into a new folder byte for byte, backed up again
// after changes (storing only what changed), pruned, and restored again.

#include "core/util/Clock.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/prune/Pruner.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

namespace tandrel::testing {

// Names that mean something in a URL, an XML text or a shell, and text beyond ASCII.
inline const std::string awkwardName = "+ & % ? # ; = ~ ' \" <x>";

inline void expectRepositoryRoundTrip(
    const std::function<std::shared_ptr<Destination>()>& makeDestination) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source + "/deep/er/still deeper");
    std::filesystem::create_directories(source + "/" + awkwardName);
    std::string large(5 * 1024 * 1024 + 4321, '\0');
    std::mt19937_64 random(34);
    for (char& byte : large)
        byte = static_cast<char>(random());
    writeFile(source + "/large.bin", large);
    writeFile(source + "/empty", "");
    writeFile(source + "/deep/a name with spaces.txt", "spaces\n");
    writeFile(source + "/deep/er/caf\u00e9 \u00fcber \u65e5\u672c.txt", "not ASCII\n");
    writeFile(source + "/deep/er/still deeper/last", std::string(100'000, 'L'));
    writeFile(source + "/" + awkwardName + "/" + awkwardName, "awkward\n");

    const DeviceID device(DeviceID::Bytes{7});
    const Date now(800'000'000);
    auto repository =
        Repository::create(makeDestination(), testKeys(), device, "1.0", std::nullopt, 2, now);
    const auto backUp = [&](Repository& into) {
        RepositoryBackupTarget target(into);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    };
    const SnapshotID first = backUp(*repository);

    const auto report = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    EXPECT_TRUE(report.isFullyVerified());
    EXPECT_GT(report.packsTotal, 0);
    repository.reset();

    const auto restoreAndCompare = [&](const SnapshotID& snapshot, const std::string& into,
                                       std::size_t files,
                                       std::initializer_list<const char*> items) {
        const auto reopened = Repository::open(makeDestination(), testKeys(), device, "1.0",
                                               std::nullopt, Repository::Access::readOnly);
        const auto result = RestoreCoordinator().restore(snapshot, *reopened.repository, into, {});
        EXPECT_TRUE(result.isComplete());
        EXPECT_TRUE(result.failures.empty());
        EXPECT_EQ(result.filesRestored, files);
        expectSameItems(source, into, items);
        return reopened.repository->snapshotIDs();
    };
    const std::string awkwardFile = "/" + awkwardName + "/" + awkwardName;
    EXPECT_EQ(restoreAndCompare(first, folder / "restored", 6,
                                {"/large.bin", "/empty", "/deep", "/deep/a name with spaces.txt",
                                 "/deep/er/caf\u00e9 \u00fcber \u65e5\u672c.txt",
                                 "/deep/er/still deeper/last", awkwardFile.c_str()}),
              std::vector<SnapshotID>{first});

    // A second backup, from a repository opened afresh: only what changed is stored, so
    // the listings must have shown every pack of the first.
    writeFile(source + "/deep/a name with spaces.txt", "changed\n");
    writeFile(source + "/" + awkwardName + "/new", "new\n");
    std::filesystem::remove(source + "/empty");
    auto writable = Repository::open(makeDestination(), testKeys(), device, "1.0", std::nullopt,
                                     Repository::Access::readWrite)
                        .repository;
    const SnapshotID second = backUp(*writable);
    const auto afterSecond = RepositoryDamage::verify(*writable, Verification::Depth::deep(), now);
    EXPECT_TRUE(afterSecond.isFullyVerified());
    EXPECT_LT(afterSecond.bytesRead, report.bytesRead + (1 << 20)) << "everything was stored again";

    // Prune the first backup away.
    const auto plan = Pruner().mark(*writable, RetentionPolicy::lastN(1), {},
                                    Date::repositoryNow(Clock::system()));
    EXPECT_EQ(plan.prunableSnapshots, 1);
    const auto swept = Pruner().sweep(*writable, RetentionPolicy::lastN(1), {},
                                      plan.sweepAllowedFrom, "Test Computer");
    EXPECT_EQ(swept.snapshotsDeleted, 1);
    EXPECT_TRUE(
        RepositoryDamage::verify(*writable, Verification::Depth::deep(), now).isFullyVerified());
    writable.reset();

    EXPECT_EQ(restoreAndCompare(second, folder / "restored again", 6,
                                {"/large.bin", "/deep/a name with spaces.txt",
                                 "/deep/er/caf\u00e9 \u00fcber \u65e5\u672c.txt",
                                 awkwardFile.c_str(), ("/" + awkwardName + "/new").c_str()}),
              std::vector<SnapshotID>{second});
}

}  // namespace tandrel::testing
