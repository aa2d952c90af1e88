#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/RuntimeFolder.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace tandrel::repositoryBackupTests {
namespace {

void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Every file's content as the snapshot gives it back, by name.
void collect(Repository& repository, const BlobID& tree,
             std::map<std::string, std::vector<std::uint8_t>>& files) {
    for (const TreeObject::Entry& entry : TreeObject::decode(repository.blob(tree))) {
        if (entry.childTree) collect(repository, *entry.childTree, files);
        if (!entry.contentBlobs) continue;
        auto& content = files[std::string(entry.name.begin(), entry.name.end())];
        for (const BlobID& blob : *entry.contentBlobs) {
            const auto bytes = repository.blob(blob);
            content.insert(content.end(), bytes.begin(), bytes.end());
        }
    }
}

// Chunks are sealed while the walk goes on; the counts and the content must come out
// exactly as if each file had been stored before the next was read.
TEST(RepositoryBackup, ContentStoredWhileTheWalkGoesOnIsCountedAndReadBackExactly) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source + "/inner");
    std::map<std::string, std::vector<std::uint8_t>> expected;
    expected["large"] = SecureRandom::bytes(5u << 20);  // several chunks
    expected["small"] = SecureRandom::bytes(70'000);
    expected["copy"] = expected["small"];
    expected["empty"] = {};
    std::vector<std::uint8_t> text;
    for (int i = 0; text.size() < (3u << 20); ++i) {
        const std::string line = "line " + std::to_string(i) + " of a compressible file\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    expected["text"] = text;
    for (const auto& [name, bytes] : expected)
        write(source + "/" + (name == "copy" ? "inner/" : "") + name, bytes);

    const auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repository",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    const auto repository =
        Repository::create(destination, testing::crashKeys(), testing::crashDevice, "1.0",
                           std::nullopt, 2, Date::repositoryNow());
    RepositoryBackupTarget target(*repository);
    const auto result = BackupCoordinator(ReconciliationPolicy::standard)
                            .run(source, SnapshotSource::Kind::folder, target, "Laptop", {});

    const std::uint64_t total = (5u << 20) + 70'000 * 2 + text.size();
    EXPECT_EQ(result.stats.files, 5u);
    EXPECT_EQ(result.stats.bytesLogical, total);
    EXPECT_EQ(result.stats.bytesNew, total - 70'000);
    EXPECT_EQ(result.stats.bytesDeduplicated, 70'000u);

    std::map<std::string, std::vector<std::uint8_t>> restored;
    const auto root = BlobID::fromBytes(repository->snapshot(result.snapshotID).rootTree);
    ASSERT_TRUE(root);
    collect(*repository, *root, restored);
    restored.try_emplace("empty");
    EXPECT_EQ(restored, expected);

    // Unchanged, nothing is read or stored again.
    const auto again = BackupCoordinator(ReconciliationPolicy::standard)
                           .run(source, SnapshotSource::Kind::folder, target, "Laptop", {});
    EXPECT_EQ(again.stats.bytesNew, 0u);
    EXPECT_EQ(again.stats.bytesDeduplicated, total);
}

// A backup that counted on an older version's content, committing after another
// writer let that version go: the commit made again over the other's head walks its
// tree against the view read afresh and refuses, instead of listing a version whose
// files are gone.
TEST(RepositoryBackup, ACommitMadeAgainRefusesATreeReachingWhatAnotherWriterRemoved) {
    TemporaryFolder folder;
    const auto place = [&] {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repository",
            std::nullopt, LocalFolderDestination::Preparation::preparing);
    };
    const auto backUp = [&](Repository& into, const std::string& source) {
        RepositoryBackupTarget target(into);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Laptop", {})
            .snapshotID;
    };
    const auto s = Repository::create(place(), testing::crashKeys(), testing::crashDevice, "1.0",
                                      std::nullopt, 2, Date::repositoryNow());
    const std::string older = folder / "older";
    const std::string newer = folder / "newer";
    std::filesystem::create_directories(older);
    std::filesystem::create_directories(newer);
    write(older + "/only-here", SecureRandom::bytes(200'000));
    write(newer + "/other", SecureRandom::bytes(1000));
    backUp(*s, older);
    backUp(*s, newer);

    // B and S are two computers: each keeps its own exclusion of this computer's other
    // writers, in a runtime folder and a home of its own.
    const std::string runtimeOfB = testing::runtimeFolderIn(folder, "run-b");
    const std::string runtimeOfS = testing::runtimeFolderIn(folder, "run-s");
    std::optional<testing::ScopedEnvironment> computer;
    std::optional<testing::ScopedEnvironment> home;
    const auto become = [&](const std::string& runtime) {
        computer.reset();
        home.reset();
        computer.emplace("XDG_RUNTIME_DIR", runtime);
        home.emplace("HOME", testing::homeFolderOf(runtime));
    };
    become(runtimeOfB);
    // B opens now: the older version's content is in its view.
    const auto b = Repository::open(place(), testing::crashKeys(), DeviceID(DeviceID::Bytes{0xb0}),
                                    "1.0", std::nullopt, Repository::Access::readWrite)
                       .repository;
    // S lets the older version go, its packs with it.
    become(runtimeOfS);
    const Date now = Date::repositoryNow();
    const RetentionPolicy policy = RetentionPolicy::lastN(1);
    Pruner().mark(*s, policy, {}, now);
    ASSERT_EQ(Pruner()
                  .sweep(*s, policy, {},
                         now.addingTimeInterval(RepositoryFormat::pruneCoolingPeriod + 1), "S")
                  .snapshotsDeleted,
              1);

    become(runtimeOfB);
    try {
        backUp(*b, older);
        ADD_FAILURE() << "a version reaching removed content was committed";
    } catch (const Repository::Error& error) {
        EXPECT_EQ(error.kind(), Repository::Error::Kind::reachesRemoved);
    }
    const auto fresh = Repository::open(place(), testing::crashKeys(), testing::crashDevice, "1.0",
                                        std::nullopt, Repository::Access::readOnly)
                           .repository;
    EXPECT_EQ(fresh->snapshotIDs().size(), 1u);
}

}  // namespace
}  // namespace tandrel::repositoryBackupTests
