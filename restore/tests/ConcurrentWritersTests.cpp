// Backups in processes of their own, writing into one repository at the same time:
// every snapshot a process reports committed is in the head and restores byte for
// byte, and a process that could not commit says so in a sentence.

#include "restore/RestoreCoordinator.hpp"

#include "TandrelRepository/Repository.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

extern char** environ;

namespace tandrel {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<Destination> folderDestination(const std::string& path) {
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), path, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
}

// A backup process and what it printed.
class BackupProcess {
public:
    explicit BackupProcess(const std::vector<std::string>& arguments) {
        int output[2];
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv;
        std::vector<std::string> copies = arguments;
        copies.insert(copies.begin(), TANDREL_TEST_BACKUP);
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(
            ::posix_spawn(&pid_, TANDREL_TEST_BACKUP, &actions, nullptr, argv.data(), environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
    }
    BackupProcess(const BackupProcess&) = delete;
    BackupProcess& operator=(const BackupProcess&) = delete;
    ~BackupProcess() {
        if (output_ >= 0) ::close(output_);
    }

    bool running() {
        if (finished_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        finished_ = true;
        status_ = status;
        return false;
    }
    // Waits for the end; the one line the process printed.
    std::string finish() {
        std::string text;
        char buffer[512];
        ssize_t count = 0;
        while ((count = ::read(output_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        if (!finished_) ::waitpid(pid_, &status_, 0);
        finished_ = true;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool finished_ = false;
};

// One source folder per process; each run changes what it holds.
struct Source {
    std::string folder;
    std::map<std::string, std::string> files;

    void change(int run, int seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed * 1000 + run));
        files.clear();
        files["fixed.txt"] = "the same in every run of source " + std::to_string(seed);
        std::string varying(20'000 + random() % 20'000, '\0');
        for (char& c : varying)
            c = static_cast<char>(random());
        files["inner/run.bin"] = varying;
        files["count.txt"] = std::to_string(run);
        fs::remove_all(folder);
        for (const auto& [name, content] : files) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            std::ofstream(folder + "/" + name, std::ios::binary) << content;
        }
    }
};

// These tests are about who writes when, not about what reaches the disk: where a
// memory-backed file system exists, their scratch folders go there, so that the many
// small flushed writes of forty commits cost little.
struct MemoryBackedScratch {
    MemoryBackedScratch() {
        std::error_code error;
        if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
            ::setenv("TMPDIR", "/dev/shm", 1);
    }
};

struct ConcurrentWriters : ::testing::Test {
    MemoryBackedScratch memoryBacked;
    TemporaryFolder folder;
    std::string repository = folder / "repository";
    // Every snapshot reported committed, with the files it must restore to.
    std::vector<std::pair<SnapshotID, std::map<std::string, std::string>>> committed;
    int refusals = 0;

    ConcurrentWriters() {
        // The processes of one test share a runtime folder, and no other test's.
        const std::string runtime = folder / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Repository::create(folderDestination(repository), testing::crashKeys(),
                           testing::crashDevice, "1.0", std::nullopt, 2, Date::repositoryNow());
    }

    // Takes in what a process printed: a committed snapshot, or a refusal in words.
    void record(const std::string& line, const Source& source) {
        if (line.starts_with("committed ")) {
            const auto id = UUID::fromString(line.substr(10));
            ASSERT_TRUE(id) << line;
            committed.emplace_back(SnapshotID(*id), source.files);
            return;
        }
        ASSERT_TRUE(line.starts_with("refused ") || line.starts_with("failed ")) << line;
        const std::string sentence = line.substr(line.find(' ') + 1);
        EXPECT_GT(sentence.size(), 20u) << line;
        EXPECT_TRUE(sentence.ends_with('.')) << line;
        ++refusals;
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
            for (const auto& [name, content] : files)
                EXPECT_EQ(testing::contents(into + "/" + name), content) << name;
            fs::remove_all(into);
        }
    }

    // `runs` rounds of two processes started together with these arguments.
    void race(int runs, const std::vector<std::string>& first,
              const std::vector<std::string>& second, bool atOneMoment) {
        Source sources[2] = {{folder / "source-0", {}}, {folder / "source-1", {}}};
        for (int run = 0; run < runs; ++run) {
            std::vector<std::string> arguments[2] = {first, second};
            const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()) +
                               std::chrono::milliseconds(300);
            std::vector<std::unique_ptr<BackupProcess>> processes;
            for (int i = 0; i < 2; ++i) {
                sources[i].change(run, i);
                arguments[i].insert(arguments[i].begin(), {repository, sources[i].folder});
                if (atOneMoment) arguments[i].push_back(std::to_string(start.count()));
                processes.push_back(std::make_unique<BackupProcess>(arguments[i]));
            }
            for (int i = 0; i < 2; ++i)
                record(processes[static_cast<std::size_t>(i)]->finish(), sources[i]);
        }
        expectEveryCommittedSnapshotRestores();
    }
};

TEST_F(ConcurrentWriters, TwoDevicesOneWaitingForTheOther) {
    race(20, {"1", "wait"}, {"2", "wait"}, false);
    EXPECT_EQ(committed.size(), 40u);
}

TEST_F(ConcurrentWriters, OneDeviceInTwoProcesses) {
    race(20, {"1", "wait"}, {"1", "wait"}, false);
    EXPECT_EQ(committed.size(), 40u);
}

TEST_F(ConcurrentWriters, TwoDevicesClaimingAtOneMoment) {
    race(20, {"1", "once"}, {"2", "once"}, true);
    EXPECT_EQ(committed.size() + static_cast<std::size_t>(refusals), 40u);
    EXPECT_GE(committed.size(), 20u);
}

// Others opening the repository read-write (preparing its folder as the application
// does) never take the staging files of a backup running meanwhile.
TEST_F(ConcurrentWriters, ABackupSucceedsWhileOthersOpenTheRepository) {
    Source source{folder / "source", {}};
    int openings = 0;
    for (int run = 0; (openings < 50 || run < 2) && run < 40; ++run) {
        source.change(run, 7);
        BackupProcess backup({repository, source.folder, "1", "wait"});
        while (backup.running()) {
            Repository::open(folderDestination(repository), testing::crashKeys(),
                             DeviceID(DeviceID::Bytes{0xd0}), "1.0", std::nullopt,
                             Repository::Access::readWrite);
            ++openings;
        }
        const std::string line = backup.finish();
        ASSERT_TRUE(line.starts_with("committed ")) << line;
        record(line, source);
    }
    EXPECT_GE(openings, 50);
    expectEveryCommittedSnapshotRestores();
}

}  // namespace
}  // namespace tandrel
