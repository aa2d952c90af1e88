#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/format/TreeObject.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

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

}  // namespace
}  // namespace tandrel::repositoryBackupTests
