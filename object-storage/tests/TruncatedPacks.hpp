#pragma once
// Packs cut short on a network server, as a disk or a server that lost the end of a
// file leaves them: a read past what the server holds (a range it refuses, or a body
// that ends early) is damage of the pack. Verification names it, a restore names what
// it could not get back, a copy repairs it, and the next backup restores byte for byte.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/RepositoryDamage.hpp"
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

// A repository of two files on `primary` with packs of their own for the trees and
// the chunks, backed up once, and a way to back the source up again.
struct CutRepository {
    TemporaryFolder folder;
    std::string source = folder / "source";
    Date now{800'000'000};
    std::shared_ptr<Repository> repository;

    explicit CutRepository(std::shared_ptr<Destination> primary) {
        std::filesystem::create_directories(source + "/deep");
        std::string noise(400'000, '\0');
        std::mt19937_64 random(416);
        for (char& byte : noise)
            byte = static_cast<char>(random());
        writeFile(source + "/noise.bin", noise);
        writeFile(source + "/deep/text.txt", std::string(50'000, 't'));
        repository = Repository::create(std::move(primary), testKeys(),
                                        DeviceID(DeviceID::Bytes{7}), "1.0", std::nullopt, 2, now);
        repository->setLimits({.packBytes = 64 * 1024});
    }

    SnapshotID backUp() {
        RepositoryBackupTarget target(*repository);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    }
};

inline bool byName(const PackID& a, const PackID& b) {
    return a.hex() < b.hex();
}

// Cuts every pack on `primary`, the first by name to a few bytes and the others in
// half, and returns them by name.
inline std::vector<PackID> cutEveryPack(Destination& primary) {
    std::vector<PackID> cut = presentPacks(primary);
    std::sort(cut.begin(), cut.end(), byName);
    for (std::size_t index = 0; index < cut.size(); ++index) {
        const RepoPath path = RepositoryLayout::pack(cut[index]);
        const std::vector<std::uint8_t> whole = primary.read(path, std::nullopt);
        const std::size_t kept = index == 0 ? 19 : whole.size() / 2;
        auto writer = primary.openWrite(path);
        writer->write(std::span(whole).first(kept));
        writer->commit();
    }
    return cut;
}

inline void expectTruncatedPacksAreDamageThatACopyRepairs(std::shared_ptr<Destination> primary,
                                                          std::shared_ptr<Destination> copy) {
    CutRepository cutRepository(primary);
    auto& [folder, source, now, repository] = cutRepository;
    const auto backUp = [&] { return cutRepository.backUp(); };
    const SnapshotID first = backUp();
    ASSERT_TRUE(Replicator().replicate(*repository, *copy, testKeys()).isCurrent);

    const std::vector<PackID> cut = cutEveryPack(*primary);
    ASSERT_GE(cut.size(), 2u);

    // Every cut pack is damage, not a server that may do better later.
    Verification::Report report;
    try {
        report = RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    } catch (const std::exception& error) {
        FAIL() << "verification did not finish: " << RepositoryPresentation::sentence(error);
    }
    std::vector<PackID> damaged;
    for (const auto& damage : report.damaged)
        damaged.push_back(damage.pack);
    std::sort(damaged.begin(), damaged.end(), byName);
    EXPECT_EQ(damaged, cut);
    EXPECT_FALSE(report.unreadableSnapshots.empty());

    // A restore names what it could not get back, and never as a passing fault, nor as a
    // cloud folder still downloading: a server's copy is cut where it lies.
    const auto aCutOnTheServer = ::testing::AllOf(
        ::testing::StartsWith("Part of the backup is there but incomplete: the piece stored as "),
        ::testing::HasSubstr("cut short on the server"),
        ::testing::Not(::testing::HasSubstr("cloud folder")),
        ::testing::Not(::testing::HasSubstr("try again later")));
    try {
        const auto result = RestoreCoordinator().restore(first, *repository, folder / "cut", {});
        EXPECT_FALSE(result.isComplete());
        for (const auto& failure : result.failures)
            EXPECT_THAT(failure.reason, aCutOnTheServer);
    } catch (const std::exception& error) {
        EXPECT_THAT(RepositoryPresentation::sentence(error), aCutOnTheServer);
    }

    const auto repaired = Replicator().repair(damaged, *copy, *primary, testKeys());
    std::vector<PackID> mended = repaired.repaired;
    std::sort(mended.begin(), mended.end(), byName);
    EXPECT_EQ(mended, damaged);
    EXPECT_THAT(repaired.refused, ::testing::IsEmpty());
    EXPECT_TRUE(
        RepositoryDamage::verify(*repository, Verification::Depth::deep(), now).isFullyVerified());

    writeFile(source + "/deep/later.txt", "after the repair\n");
    const SnapshotID next = backUp();
    const auto result = RestoreCoordinator().restore(next, *repository, folder / "restored", {});
    EXPECT_TRUE(result.isComplete());
    expectSameItems(source, folder / "restored",
                    {"/noise.bin", "/deep", "/deep/text.txt", "/deep/later.txt"});
}

// Without a copy to mend them, the packs verification found damaged no longer count as
// stored: the next backup stores again what they held, and its snapshot restores byte
// for byte, also through an opening that reads the index files afresh.
inline void expectTruncatedPacksAreStoredAgainByTheNextBackup(
    std::shared_ptr<Destination> primary) {
    CutRepository cutRepository(primary);
    auto& [folder, source, now, repository] = cutRepository;
    cutRepository.backUp();
    const std::vector<PackID> cut = cutEveryPack(*primary);
    ASSERT_GE(cut.size(), 2u);
    const Verification::Report report =
        RepositoryDamage::verify(*repository, Verification::Depth::deep(), now);
    ASSERT_EQ(report.damaged.size(), cut.size());

    const SnapshotID next = cutRepository.backUp();
    const auto expectRestores = [&](Repository& from, const std::string& into) {
        const auto result = RestoreCoordinator().restore(next, from, folder / into, {});
        EXPECT_TRUE(result.isComplete());
        expectSameItems(source, folder / into, {"/noise.bin", "/deep", "/deep/text.txt"});
    };
    expectRestores(*repository, "restored");
    const auto reopened = Repository::open(primary, testKeys(), DeviceID(DeviceID::Bytes{7}), "1.0",
                                           std::nullopt, Repository::Access::readOnly)
                              .repository;
    expectRestores(*reopened, "reopened");
    // The cut packs stay where they are, for a copy to mend or a sweep to remove.
    for (const PackID& pack : cut)
        EXPECT_TRUE(primary->exists(RepositoryLayout::pack(pack)));
}

}  // namespace tandrel::testing
