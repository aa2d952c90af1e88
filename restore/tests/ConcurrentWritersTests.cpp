// Backups in processes of their own, writing into one repository at the same time:
// every snapshot a process reports committed is in the head and restores byte for
// byte, and a process that could not commit says so in a sentence.

#include "restore/RestoreCoordinator.hpp"

#include "engine/tests/CrashKeys.hpp"
#include "engine/tests/test-backup/RunSource.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "restore/tests/BackupProcess.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

namespace tandrel::concurrentWritersTests {
namespace {

namespace fs = std::filesystem;
using testing::BackupProcess;

std::shared_ptr<Destination> folderDestination(const std::string& path) {
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), path, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
}

// These tests are about who writes when, not about what reaches the disk: where a
// memory-backed file system exists, their scratch folders go there, so that the many
// small flushed writes of forty commits cost little. The process's setting is put
// back afterwards, so later tests of the same program use the usual place again.
struct MemoryBackedScratch {
    MemoryBackedScratch() {
        std::error_code error;
        if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
            scratch.emplace("TMPDIR", "/dev/shm");
    }
    std::optional<testing::ScopedEnvironment> scratch;
};

struct ConcurrentWriters : ::testing::Test {
    MemoryBackedScratch memoryBacked;
    TemporaryFolder folder;
    std::string repository = folder / "repository";
    // Every snapshot reported committed, with the files it must restore to.
    std::vector<std::pair<SnapshotID, std::map<std::string, std::string>>> committed;
    int refusals = 0;

    ConcurrentWriters() {
        Repository::create(folderDestination(repository), testing::crashKeys(),
                           testing::crashDevice, "1.0", std::nullopt, 2, Date::repositoryNow());
    }

    // A process running `runs` backups as `device`, claiming as `how`.
    std::unique_ptr<BackupProcess> start(int device, const std::string& how, int runs,
                                         std::vector<std::string> timing = {}) {
        std::vector<std::string> arguments = {
            repository,
            folder / ("source-" + std::to_string(device) + "-" + std::to_string(processes_++)),
            std::to_string(device), how, std::to_string(runs)};
        arguments.insert(arguments.end(), timing.begin(), timing.end());
        return std::make_unique<BackupProcess>(arguments, testing::runtimeFolderOf(folder, device));
    }

    // Takes in what a process printed, one line per run: a committed snapshot, or a
    // refusal or failure in words.
    void record(const std::string& output, int device, int runs) {
        std::istringstream lines(output);
        std::string line;
        int run = 0;
        for (; std::getline(lines, line); ++run) {
            ASSERT_TRUE(line.starts_with(std::to_string(run) + " ")) << line;
            const std::string said = line.substr(line.find(' ') + 1);
            if (said.starts_with("committed ")) {
                const auto id = UUID::fromString(said.substr(10));
                ASSERT_TRUE(id) << line;
                committed.emplace_back(SnapshotID(*id), testing::runFiles(device, run));
                continue;
            }
            ASSERT_TRUE(said.starts_with("refused ") || said.starts_with("failed ")) << line;
            const std::string sentence = said.substr(said.find(' ') + 1);
            EXPECT_GT(sentence.size(), 20u) << line;
            EXPECT_TRUE(sentence.ends_with('.')) << line;
            ++refusals;
        }
        EXPECT_EQ(run, runs) << output;
    }

    // Every reported snapshot is in the head and restores to exactly its files.
    void expectEveryCommittedSnapshotRestores() {
        auto opened = Repository::open(folderDestination(repository), testing::crashKeys(),
                                       testing::crashDevice, "1.0", std::nullopt,
                                       Repository::Access::readOnly);
        const std::vector<SnapshotID> head = opened.repository->snapshotIDs();
        int restoredCount = 0;
        for (const auto& [id, files] : committed) {
            ASSERT_NE(std::find(head.begin(), head.end(), id), head.end())
                << "a committed snapshot vanished from the head";
            const std::string into = folder / ("restored-" + std::to_string(restoredCount++));
            const auto result = RestoreCoordinator().restore(id, *opened.repository, into, {});
            EXPECT_TRUE(result.isComplete());
            EXPECT_EQ(testing::names(into),
                      (std::vector<std::string>{"count.txt", "fixed.txt", "inner"}));
            for (const auto& [name, content] : files)
                EXPECT_EQ(testing::contents(into + "/" + name), content) << name;
            fs::remove_all(into);
        }
    }

    // Two processes of `runs` backups each, started together.
    void race(int runs, int firstDevice, int secondDevice, const std::string& how,
              std::vector<std::string> timing = {}) {
        const auto first = start(firstDevice, how, runs, timing);
        const auto second = start(secondDevice, how, runs, timing);
        record(first->finish(), firstDevice, runs);
        record(second->finish(), secondDevice, runs);
        expectEveryCommittedSnapshotRestores();
    }

private:
    int processes_ = 0;
};

constexpr int runs = 20;

TEST_F(ConcurrentWriters, TwoDevicesOneWaitingForTheOther) {
    race(runs, 1, 2, "wait");
    EXPECT_EQ(committed.size(), 2u * runs);
}

TEST_F(ConcurrentWriters, OneDeviceInTwoProcesses) {
    race(runs, 1, 1, "wait");
    EXPECT_EQ(committed.size(), 2u * runs);
}

// Each run, both claim at the same moment: one of them holds the lock, and the other
// either says so or commits after it.
TEST_F(ConcurrentWriters, TwoDevicesClaimingAtOneMoment) {
    const std::string meeting = folder / "meeting";
    fs::create_directories(meeting);
    race(runs, 1, 2, "once", {meeting, "2"});
    EXPECT_EQ(committed.size() + static_cast<std::size_t>(refusals), 2u * runs);
    EXPECT_GE(committed.size(), static_cast<std::size_t>(runs));
}

// Others opening the repository read-write (preparing its folder as the application
// does) never take the staging files of a backup running meanwhile.
TEST_F(ConcurrentWriters, ABackupSucceedsWhileOthersOpenTheRepository) {
    const int backups = 5;
    const auto backup = start(1, "wait", backups);
    int openings = 0;
    while (backup->running() || openings < 50) {
        Repository::open(folderDestination(repository), testing::crashKeys(),
                         DeviceID(DeviceID::Bytes{0xd0}), "1.0", std::nullopt,
                         Repository::Access::readWrite);
        ++openings;
    }
    record(backup->finish(), 1, backups);
    EXPECT_EQ(committed.size(), static_cast<std::size_t>(backups));
    EXPECT_GE(openings, 50);
    expectEveryCommittedSnapshotRestores();
}

// Entries of damage/ that are no record (planted, or left by something else) go at the
// next writer's claim, and nothing else goes with them: every snapshot committed before
// and after they appeared still restores.
TEST_F(ConcurrentWriters, EntriesOfDamageThatAreNoRecordGoAtAClaimAndEverySnapshotStillRestores) {
    race(3, 1, 2, "wait");
    const auto place = folderDestination(repository);
    for (int index = 0; index < 40; ++index)
        Repository::write(std::vector<std::uint8_t>(64, 0x5A),
                          RepositoryLayout::damage(UUID::random()), *place);
    ASSERT_EQ(place->list(RepositoryLayout::damageDirectory()).size(), 40u);
    race(3, 1, 2, "wait");
    EXPECT_EQ(committed.size(), 12u);
    EXPECT_TRUE(place->list(RepositoryLayout::damageDirectory()).empty());
}

}  // namespace
}  // namespace tandrel::concurrentWritersTests
