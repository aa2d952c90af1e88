/*
 * Checks that backups killed at varying moments leave a repository that can still be opened,
 * backed up into and read in full. The test fills a source folder, creates the repository, then
 * lets six separate processes back up into it and kills each one. A last backup runs to its end in
 * this process. The repository is then opened again read-only, and each listed snapshot is walked
 * from its root tree, with the bytes found compared to the count in its record.
 */
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/format/TreeObject.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

extern char** environ;

namespace tandrel::backupCrashTests {
namespace {

std::shared_ptr<Destination> folderDestination(const std::string& path) {
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), path, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
}

// Reads every tree and every content blob the snapshot names.
std::uint64_t readWhole(Repository& repository, const BlobID& tree) {
    // Content is counted once for each entry that names it, so two files sharing a blob both add
    // its size, as a logical byte count needs.
    std::uint64_t bytes = 0;
    for (const TreeObject::Entry& entry : TreeObject::decode(repository.blob(tree))) {
        if (entry.childTree) bytes += readWhole(repository, *entry.childTree);
        if (entry.contentBlobs) {
            for (const BlobID& blob : *entry.contentBlobs)
                bytes += repository.blob(blob).size();
        }
    }
    return bytes;
}

// Starts a backup in its own process and kills it after `delay`.
void killedBackup(const std::string& repository, const std::string& source,
                  std::chrono::milliseconds delay) {
    const char* argv[] = {TANDREL_TEST_BACKUP, repository.c_str(), source.c_str(), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself. On failure the assertion leaves only this
    // helper, before kill could be called with 0, which would signal the whole process group.
    ASSERT_EQ(::posix_spawn(&child, TANDREL_TEST_BACKUP, nullptr, nullptr, const_cast<char**>(argv),
                            environ),
              0);
    // A backup that finishes sooner stays a zombie until waitpid, so the signal cannot hit another
    // process that got the same ID.
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(BackupCrash, KilledRunsLeaveARepositoryWhoseSnapshotsReadBackWhole) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    const std::string repository = folder / "repository";
    // The fixed seed gives the same files and delays on each run, though the point a backup has
    // reached when killed still varies.
    std::mt19937 random(20261212);
    for (int i = 0; i < 120; ++i) {
        const std::string path = source + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Sizes run from 0 to 399,999 bytes, so an empty file is possible too.
        std::string content(random() % 400000, '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << content;
    }
    Repository::create(folderDestination(repository), testing::crashKeys(), testing::crashDevice,
                       "1.0", std::nullopt, 2, Date::repositoryNow());

    // Delays lie between 50 and 949 ms. The files appended to are f0, f7 up to f35; multiples of 7
    // are in d0, so existing files grow and the total stays 120.
    for (int round = 0; round < 6; ++round) {
        killedBackup(repository, source, std::chrono::milliseconds(50 + random() % 900));
        // Change a few files between the attempts, so runs store new data.
        std::ofstream(source + "/d0/f" + std::to_string(round * 7),
                      std::ios::binary | std::ios::app)
            << round;
    }

    auto opened =
        Repository::open(folderDestination(repository), testing::crashKeys(), testing::crashDevice,
                         "1.0", std::nullopt, Repository::Access::readWrite);
    RepositoryBackupTarget target(*opened.repository);
    const auto result = BackupCoordinator(ReconciliationPolicy::standard)
                            .run(source, SnapshotSource::Kind::folder, target, "Test", {});
    EXPECT_EQ(result.stats.files, 120u);

    auto reopened =
        Repository::open(folderDestination(repository), testing::crashKeys(), testing::crashDevice,
                         "1.0", std::nullopt, Repository::Access::readOnly);
    const auto ids = reopened.repository->snapshotIDs();
    // Without a snapshot the loop below would pass having checked nothing.
    ASSERT_FALSE(ids.empty());
    // Covers the completed run and also whatever snapshots the killed runs managed to commit.
    for (const SnapshotID& id : ids) {
        const SnapshotRecord record = reopened.repository->snapshot(id);
        const auto root = BlobID::fromBytes(record.rootTree);
        ASSERT_TRUE(root);
        // The sums can match because the source has no hard links, which count logically for each
        // name but store content on one entry only.
        EXPECT_EQ(readWhole(*reopened.repository, *root), record.stats.bytesLogical);
    }
}

}  // namespace
}  // namespace tandrel::backupCrashTests
