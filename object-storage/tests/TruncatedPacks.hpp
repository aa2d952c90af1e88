#pragma once
// Packs cut short on a network server, as a disk or a server that lost the end of a
// file leaves them: a read past what the server holds (a range it refuses, or a body
// that ends early) is damage of the pack. Verification names it, a restore names what
// it could not get back, a copy repairs it, and the next backup restores byte for byte.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/PresentPacks.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "restore/tests/TestRepository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace tandrel::testing {

inline void expectTruncatedPacksAreDamageThatACopyRepairs(std::shared_ptr<Destination> primary,
                                                          std::shared_ptr<Destination> copy) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source + "/deep");
    std::string noise(400'000, '\0');
    std::mt19937_64 random(416);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    writeFile(source + "/noise.bin", noise);
    writeFile(source + "/deep/text.txt", std::string(50'000, 't'));

    const DeviceID device(DeviceID::Bytes{7});
    const Date now(800'000'000);
    auto repository = Repository::create(primary, testKeys(), device, "1.0", std::nullopt, 2, now);
    // Packs of their own for the trees and the chunks, one cut to a few bytes and the
    // other in half.
    repository->setLimits({.packBytes = 64 * 1024});
    const auto backUp = [&] {
        RepositoryBackupTarget target(*repository);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    };
    const SnapshotID first = backUp();
    ASSERT_TRUE(Replicator().replicate(*repository, *copy, testKeys()).isCurrent);

    std::vector<PackID> cut = presentPacks(*primary);
    ASSERT_GE(cut.size(), 2u);
    const auto byName = [](const PackID& a, const PackID& b) { return a.hex() < b.hex(); };
    std::sort(cut.begin(), cut.end(), byName);
    for (std::size_t index = 0; index < cut.size(); ++index) {
        const RepoPath path = RepositoryLayout::pack(cut[index]);
        const std::vector<std::uint8_t> whole = primary->read(path, std::nullopt);
        const std::size_t kept = index == 0 ? 19 : whole.size() / 2;
        auto writer = primary->openWrite(path);
        writer->write(std::span(whole).first(kept));
        writer->commit();
    }

    // Every cut pack is damage, not a server that may do better later.
    Verification::Report report;
    try {
        report = repository->verify(Verification::Depth::deep(), now);
    } catch (const std::exception& error) {
        FAIL() << "verification did not finish: " << RepositoryPresentation::sentence(error);
    }
    std::vector<PackID> damaged;
    for (const auto& damage : report.damaged)
        damaged.push_back(damage.pack);
    std::sort(damaged.begin(), damaged.end(), byName);
    EXPECT_EQ(damaged, cut);
    EXPECT_FALSE(report.unreadableSnapshots.empty());

    // A restore names what it could not get back, and never as a passing fault.
    try {
        const auto result = RestoreCoordinator().restore(first, *repository, folder / "cut", {});
        EXPECT_FALSE(result.isComplete());
    } catch (const std::exception& error) {
        EXPECT_THAT(RepositoryPresentation::sentence(error),
                    ::testing::Not(::testing::HasSubstr("try again later")));
    }

    const auto repaired = Replicator().repair(damaged, *copy, *primary, testKeys());
    std::vector<PackID> mended = repaired.repaired;
    std::sort(mended.begin(), mended.end(), byName);
    EXPECT_EQ(mended, damaged);
    EXPECT_THAT(repaired.refused, ::testing::IsEmpty());
    EXPECT_TRUE(repository->verify(Verification::Depth::deep(), now).isFullyVerified());

    writeFile(source + "/deep/later.txt", "after the repair\n");
    const SnapshotID next = backUp();
    const auto result = RestoreCoordinator().restore(next, *repository, folder / "restored", {});
    EXPECT_TRUE(result.isComplete());
    expectSameItems(source, folder / "restored",
                    {"/noise.bin", "/deep", "/deep/text.txt", "/deep/later.txt"});
}

}  // namespace tandrel::testing
