// The writer lock between computers, each a process of its own with its own device,
// runtime folder and clock: no work outlives its claim, no claim is taken from a
// computer that still renews it, and a computer that lost its claim never says it
// stored anything. After each case a fresh opening restores every version it names,
// whole. The stale time is shortened to seconds through the lock's timing.

#include "restore/RestoreCoordinator.hpp"

#include "engine/tests/CrashKeys.hpp"
#include "engine/tests/test-backup/RunSource.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/replicate/Replicator.hpp"
#include "restore/tests/BackupProcess.hpp"
#include "restore/tests/RestoreComparison.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unordered_map>

namespace tandrel::writerClaimTests {
namespace {

namespace fs = std::filesystem;
using testing::BackupProcess;
using Files = std::map<std::string, std::string>;

// Seconds a record must stand unchanged before another computer takes it over.
constexpr double stale = 4;

std::shared_ptr<Destination> folderDestination(const std::string& path) {
    return std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), path, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
}

bool waitFor(const std::string& path, double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

enum class Case {
    // B claims and is stopped past the stale time; S takes over and lets the oldest
    // version go; B then continues its backup of files that version held.
    stoppedWhileAnotherRemoves,
    // S's clock runs six minutes ahead (a day ahead, a day behind) while B holds the
    // lock and renews it; S tries to let the oldest version go.
    clockSixMinutesAhead,
    clockADayAhead,
    clockADayBehind,
    // B is stopped after its claim; S takes over and starts a backup; B continues and
    // ends, releasing; T then tries to let the oldest version go while S backs up
    // files that version held.
    takenOverWritersReleaseThenARemoval,
    // A main put back from an older state of itself; R brings back from a copy over a
    // slow link and is stopped past the stale time in the middle of the copying; S
    // takes over and backs up; R then continues.
    bringBackPastTheStaleTime,
};

struct WriterClaims : ::testing::TestWithParam<Case> {
    TemporaryFolder folder;
    std::string repository = folder / "repository";
    // What each version restores to, by its snapshot.
    std::unordered_map<SnapshotID, Files> versions;
    int processes = 0;

    WriterClaims() {
        Repository::create(folderDestination(repository), testing::crashKeys(),
                           testing::crashDevice, "1.0", std::nullopt, 2, Date::repositoryNow());
    }

    // A source folder holding `files`.
    std::string source(const Files& files) {
        const std::string path = folder / ("source-" + std::to_string(processes));
        for (const auto& [name, content] : files) {
            fs::create_directories((fs::path(path) / name).parent_path());
            std::ofstream(fs::path(path) / name, std::ios::binary) << content;
        }
        return path;
    }
    // Computer `device` in a process of its own; `go` is the file it waits for once it
    // holds the lock ("-": none).
    std::unique_ptr<BackupProcess> computer(int device, double clockOffset, double wait,
                                            const std::vector<std::string>& work) {
        std::vector<std::string> arguments = {"computer",
                                              repository,
                                              std::to_string(device),
                                              std::to_string(stale),
                                              std::to_string(clockOffset),
                                              std::to_string(wait)};
        arguments.insert(arguments.end(), work.begin(), work.end());
        ++processes;
        return std::make_unique<BackupProcess>(arguments, testing::runtimeFolderOf(folder, device));
    }
    // A backup of `files` by `device`, waiting for `go`; its files are remembered for
    // the snapshot it says it committed.
    std::unique_ptr<BackupProcess> backup(int device, const Files& files, const std::string& go,
                                          double clockOffset = 0) {
        const std::string from = source(files);
        pending_[processes] = files;
        return computer(device, clockOffset, 60, {"backup", from, go});
    }
    // What a backup process said; a committed snapshot joins the versions.
    std::string finishBackup(BackupProcess& process, int number) {
        const std::string said = process.finish();
        if (said.starts_with("committed ")) {
            const auto id = UUID::fromString(said.substr(10));
            EXPECT_TRUE(id) << said;
            if (id) versions[SnapshotID(*id)] = pending_[number];
        }
        return said;
    }
    std::string removeOldest(int device, double clockOffset, double wait) {
        return computer(device, clockOffset, wait, {"remove-oldest", "-"})->finish();
    }

    // Two versions with no content in common: removing the older removes its packs.
    void twoVersions() {
        for (int device : {1, 2}) {
            const int number = processes;
            auto process = backup(device, testing::runFiles(device, device - 1), "-");
            ASSERT_TRUE(finishBackup(*process, number).starts_with("committed ")) << device;
        }
    }

    // Every version the head names restores whole, as it was backed up.
    void expectEveryVersionWhole(const std::string& label) {
        auto opened = Repository::open(folderDestination(repository), testing::crashKeys(),
                                       testing::crashDevice, "1.0", std::nullopt,
                                       Repository::Access::readOnly);
        int restoredCount = 0;
        for (const SnapshotID& id : opened.repository->snapshotIDs()) {
            const std::string into = folder / ("restored-" + std::to_string(restoredCount++));
            const auto result = RestoreCoordinator().restore(id, *opened.repository, into, {});
            EXPECT_TRUE(result.isComplete()) << label;
            const auto known = versions.find(id);
            EXPECT_NE(known, versions.end()) << label << ": a version nobody said it stored";
            if (known != versions.end()) {
                for (const auto& [name, content] : known->second)
                    EXPECT_EQ(testing::contents(into + "/" + name), content) << label << name;
            }
            fs::remove_all(into);
        }
    }

private:
    std::map<int, Files> pending_;
};

TEST_P(WriterClaims, NoWorkOutlivesItsClaimAndEveryVersionRestoresWhole) {
    twoVersions();
    // The files only the older version holds, backed up again: counting on its blobs
    // is what a removal meanwhile makes wrong.
    const Files older = testing::runFiles(1, 0);
    const std::string goB = folder / "go-b";
    const std::string goS = folder / "go-s";
    switch (GetParam()) {
        case Case::stoppedWhileAnotherRemoves: {
            const int b = processes;
            auto writer = backup(3, older, goB);
            ASSERT_TRUE(waitFor(goB + ".claimed"));
            ::kill(writer->pid(), SIGSTOP);
            EXPECT_EQ(removeOldest(4, 0, 60), "removed 1");
            std::ofstream(goB).flush();
            ::kill(writer->pid(), SIGCONT);
            const std::string said = finishBackup(*writer, b);
            EXPECT_TRUE(said.starts_with("failed ")) << said;
            expectEveryVersionWhole("stopped while another removes");
            break;
        }
        case Case::clockSixMinutesAhead:
        case Case::clockADayAhead:
        case Case::clockADayBehind: {
            const double offset = GetParam() == Case::clockSixMinutesAhead ? 360
                                  : GetParam() == Case::clockADayAhead     ? 86'400
                                                                           : -86'400;
            const int b = processes;
            auto writer = backup(3, older, goB);
            ASSERT_TRUE(waitFor(goB + ".claimed"));
            // B holds the lock and renews it: S waits, three stale times long, in vain.
            const std::string removal = removeOldest(4, offset, 3 * stale);
            EXPECT_TRUE(removal.starts_with("refused Computer 3 is using this backup")) << removal;
            std::ofstream(goB).flush();
            const std::string said = finishBackup(*writer, b);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectEveryVersionWhole("another computer's clock apart");
            break;
        }
        case Case::takenOverWritersReleaseThenARemoval: {
            const int b = processes;
            auto taken = backup(3, testing::runFiles(3, 0), goB);
            ASSERT_TRUE(waitFor(goB + ".claimed"));
            ::kill(taken->pid(), SIGSTOP);
            const int s = processes;
            auto taker = backup(4, older, goS);
            ASSERT_TRUE(waitFor(goS + ".claimed", 10 * stale));
            std::ofstream(goB).flush();
            ::kill(taken->pid(), SIGCONT);
            const std::string lost = finishBackup(*taken, b);
            EXPECT_TRUE(lost.starts_with("failed ")) << lost;
            // S still holds the lock: a third computer waits.
            const std::string removal = removeOldest(5, 0, 3 * stale);
            EXPECT_TRUE(removal.starts_with("refused Computer 4 is using this backup")) << removal;
            std::ofstream(goS).flush();
            const std::string said = finishBackup(*taker, s);
            EXPECT_TRUE(said.starts_with("committed ")) << said;
            expectEveryVersionWhole("a taken-over writer's release, then a removal");
            break;
        }
        case Case::bringBackPastTheStaleTime: {
            const std::string copy = folder / "copy";
            const std::string aside = folder / "aside";
            const auto replicate = [&] {
                const auto opened = Repository::open(
                    folderDestination(repository), testing::crashKeys(), testing::crashDevice,
                    "1.0", std::nullopt, Repository::Access::readOnly);
                Replicator().replicate(*opened.repository, *folderDestination(copy),
                                       testing::crashKeys());
            };
            replicate();
            fs::copy(repository, aside, fs::copy_options::recursive);
            const int third = processes;
            auto later = backup(3, testing::runFiles(3, 0), "-");
            ASSERT_TRUE(finishBackup(*later, third).starts_with("committed "));
            replicate();
            fs::remove_all(repository);
            fs::copy(aside, repository, fs::copy_options::recursive);

            const std::string goR = folder / "go-r";
            auto bringing = computer(5, 0, 60, {"bring-back", copy, goR});
            ASSERT_TRUE(waitFor(goR + ".claimed"));
            ::kill(bringing->pid(), SIGSTOP);
            const int s = processes;
            auto meanwhile = backup(6, testing::runFiles(6, 0), "-");
            const std::string stored = finishBackup(*meanwhile, s);
            ASSERT_TRUE(stored.starts_with("committed ")) << stored;
            std::ofstream(goR).flush();
            ::kill(bringing->pid(), SIGCONT);
            const std::string brought = bringing->finish();
            EXPECT_TRUE(brought.starts_with("failed ")) << brought;
            // The version backed up meanwhile is still listed, and every one restores.
            const auto opened = Repository::open(folderDestination(repository),
                                                 testing::crashKeys(), testing::crashDevice, "1.0",
                                                 std::nullopt, Repository::Access::readOnly);
            const auto listed = opened.repository->snapshotIDs();
            const auto id = UUID::fromString(stored.substr(10));
            ASSERT_TRUE(id);
            EXPECT_NE(std::find(listed.begin(), listed.end(), SnapshotID(*id)), listed.end());
            expectEveryVersionWhole("a Bring Back past the stale time");
            break;
        }
    }
    EXPECT_FALSE(fs::exists(repository + "/writing.lock"));
}

INSTANTIATE_TEST_SUITE_P(, WriterClaims,
                         ::testing::Values(Case::stoppedWhileAnotherRemoves,
                                           Case::clockSixMinutesAhead, Case::clockADayAhead,
                                           Case::clockADayBehind,
                                           Case::takenOverWritersReleaseThenARemoval,
                                           Case::bringBackPastTheStaleTime));

}  // namespace
}  // namespace tandrel::writerClaimTests
