// A writer killed at any moment leaves either the old state or complete new files,
// never a partial file under a final name. The writing runs in a process of its own
// (TandrelStorageTestWriter), since a killed thread would take the test with it.

#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ShellWord.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/tests/StorageTestSupport.hpp"
#include "storage/tests/test-writer/TestWriterFile.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

extern char** environ;

namespace tandrel::durableWriterCrashTests {
namespace {

using Preparation = LocalFolderDestination::Preparation;

// Starts the test writer in crash mode; answers its process id and the read end of
// its standard output.
std::pair<pid_t, int> startWriter(const std::string& root) {
    int output[2];
    EXPECT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string program = TANDREL_TEST_WRITER, mode = "crash", folder = root;
    char* arguments[] = {program.data(), mode.data(), folder.data(), nullptr};
    pid_t child = -1;
    EXPECT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    return {child, output[0]};
}

std::vector<std::uint8_t> contentOf(const std::filesystem::path& path) {
    const std::string text = testing::readFile(path.string());
    return {text.begin(), text.end()};
}

TEST(DurableWriterCrash, KilledWritersNeverLeavePartialFiles) {
    TemporaryFolder folder;
    const std::string root = folder / "repo";
    const DestinationID id(UUID::random());
    LocalFolderDestination(id, DestinationKind::localFolder(), root, std::nullopt,
                           Preparation::preparing);
    std::mt19937 random(20261212);
    std::size_t leftovers = 0;
    for (int round = 0; round < 12; ++round) {
        const auto [child, output] = startWriter(root);
        char ready = 0;
        ASSERT_EQ(::read(output, &ready, 1), 1) << "the writer never committed a file";
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(output);
        ASSERT_TRUE(WIFSIGNALED(status));

        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/data")) {
            if (entry.is_regular_file()) {
                EXPECT_TRUE(TestWriterFile::isComplete(contentOf(entry.path()))) << entry.path();
            }
        }
        leftovers += testing::namesIn(root + "/tmp").size();
    }
    // The next preparing open of the repository's folder clears whatever the killed
    // writers left in tmp.
    testing::writeFile(root + "/" + std::string(LocalFolderDestination::repositoryMarker), "{}");
    LocalFolderDestination(id, DestinationKind::localFolder(), root, std::nullopt,
                           Preparation::preparing);
    EXPECT_EQ(testing::namesIn(root + "/tmp"), std::vector<std::string>{})
        << leftovers << " leftovers seen";
}

TEST(DurableWriterCrash, FullVolumeReportsTheUnwrittenRest) {
    // A small volume of our own: a tmpfs in a private mount namespace.
    TemporaryFolder folder;
    // Root needs no namespace of users to mount, and one would cost it the right to pass
    // through a home closed to others, where the build may lie.
    const std::string command =
        std::string(::geteuid() == 0 ? "unshare -m" : "unshare -rm") +
        " sh -c 'mount -t tmpfs -o size=256k tandrel \"$1\" && exec \"$0\" fill "
        "\"$1\"' " +
        tandrel::testing::shellWord(TANDREL_TEST_WRITER) + " " +
        tandrel::testing::shellWord(folder.path()) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long long needed = -1, available = -1;
    std::size_t left = 99;
    const int fields = std::fscanf(pipe, "%lld %lld %zu", &needed, &available, &left);
    const int status = ::pclose(pipe);
    if (fields != 3) GTEST_SKIP() << "cannot mount a small volume here (status " << status << ")";
    EXPECT_GT(needed, 0);
    EXPECT_LE(needed, (1 << 20) - 128 * 1024);  // much of the call had been written
    EXPECT_GE(available, 0);
    EXPECT_LT(available, 64 * 1024);
    EXPECT_EQ(left, 0u);  // the failed writer removed its temporary file
}

}  // namespace
}  // namespace tandrel::durableWriterCrashTests
