#include "core/model/SnapshotMount.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/CommandRunner.hpp"
#include "helper/HelperPlaces.hpp"
#include "helper/LinuxCommands.hpp"
#include "helper/TrustedFolder.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tandrel::helperPartsTests {
namespace {

using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

const HelperPlaces places{"/run/h/snapshots", "/", "/.snaps", "/", 0};
const std::string id = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
const std::string logical = std::string(SnapshotMount::mountRoot) + "/" + id;
const std::string name = "com.apple.TimeMachine.2024-05-01-123456.local";

TEST(LinuxCommands, TheSharedCommandsMapToSnapshotAndBindMountSteps) {
    const auto mount = LinuxCommands::plan(*SnapshotMount::mountCommand(name, logical), places);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->steps,
              (std::vector<LinuxCommands::Step>{
                  {{"/usr/bin/btrfs", "subvolume", "snapshot", "-r", "/", "/.snaps/" + id}, 50s},
                  {{"/usr/bin/mount", "--bind", "-o", "ro,nosuid,nodev", "/.snaps/" + id,
                    "/run/h/snapshots/" + id},
                   50s}}));
    EXPECT_EQ(
        mount->undo[0],
        (LinuxCommands::Step{{"/usr/bin/btrfs", "subvolume", "delete", "/.snaps/" + id}, 50s}));
    EXPECT_FALSE(mount->undo[1]);

    const auto unmount = LinuxCommands::plan(*SnapshotMount::unmountCommand(logical), places);
    ASSERT_TRUE(unmount);
    EXPECT_EQ(unmount->steps,
              (std::vector<LinuxCommands::Step>{
                  {{"/usr/bin/umount", "/run/h/snapshots/" + id}, 12s},
                  {{"/usr/bin/btrfs", "subvolume", "delete", "/.snaps/" + id}, 12s}}));
    // Well within the application's limits of 120 s and 30 s.
    EXPECT_LT(2 * LinuxCommands::mountStepLimit, 120s);
    EXPECT_LT(2 * LinuxCommands::unmountStepLimit, 30s);
}

TEST(LinuxCommands, OnlyListsOfTheSharedFormAreMapped) {
    const std::vector<Arguments> refused = {
        {},
        {"/sbin/mount_apfs", "-o", "rdonly,nobrowse", "-s", name, "/System/Volumes/Data"},
        {"/sbin/mount_apfs", "-o", "rw", "-s", name, "/System/Volumes/Data", logical},
        {"/sbin/mount_apfs", "-o", "rdonly,nobrowse", "-s", name, "/", logical},
        {"/sbin/mount_apfs", "-o", "rdonly,nobrowse", "-s", name + "x", "/System/Volumes/Data",
         logical},
        {"/sbin/mount_apfs", "-o", "rdonly,nobrowse", "-s", name, "/System/Volumes/Data", "/etc"},
        {"/sbin/umount", "/etc"},
        {"/sbin/umount", logical, "extra"},
        {"/usr/bin/mount", logical},
        {"/bin/sh", "-c", "true"},
    };
    for (const Arguments& command : refused)
        EXPECT_FALSE(LinuxCommands::plan(command, places)) << (command.empty() ? "" : command[0]);
}

TEST(HelperPlaces, RealAndSharedMountFolderNamesMapOneToOne) {
    EXPECT_EQ(places.realFolder(logical), "/run/h/snapshots/" + id);
    EXPECT_EQ(places.logicalFolder("/run/h/snapshots/" + id), logical);
    EXPECT_EQ(places.logicalFolder("/run/h/snapshots/a/b"),
              std::string(SnapshotMount::mountRoot) + "/a/b");  // the shared rules refuse it
    for (const std::string outside :
         {"/run/h/snapshots", "/run/h/snapshots/", "/run/h/snapshotsX/a", "/etc"})
        EXPECT_FALSE(places.logicalFolder(outside)) << outside;
}

TEST(CallerPolicy, AllowsListedUsersAndMembersOfTheGroup) {
    EXPECT_EQ(CallerPolicy::usersFrom("1000, 1001,abc,,-1,2000x,1002"),
              (std::set<uid_t>{1000, 1002}));
    EXPECT_EQ(CallerPolicy::usersFrom(""), std::set<uid_t>{});
    const CallerPolicy policy{{1000}, 500};
    const struct {
        PeerCredentials peer;
        bool allowed;
    } cases[] = {
        {{1000, 100, 1, {}}, true},
        {{1001, 500, 1, {}}, true},
        {{1001, 100, 1, {20, 500}}, true},
        {{1001, 100, 1, {20, 21}}, false},
        {{0, 0, 1, {}}, false},
        {{}, false},  // the kernel told nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.allows(c.peer), c.allowed) << c.peer.uid;
    EXPECT_FALSE((CallerPolicy{{}, std::nullopt}).allows({1000, 500, 1, {500}}));
}

TEST(ToolRunner, RepliesWithTheToolsWordsOrWhyItDidNotRun) {
    ToolRunner runner;
    const struct {
        Arguments command;
        std::optional<std::string> reply;
    } cases[] = {
        {{"/bin/sh", "-c", "echo fine"}, std::nullopt},
        {{"/bin/sh", "-c", "echo '  busy\n' >&2; echo out; exit 32"}, "busy"},
        {{"/bin/sh", "-c", "exit 1"}, ""},
        {{"/nonexistent/mount_tool"},
         "/nonexistent/mount_tool could not be started: No such file or directory"},
        {{"/bin/sleep", "30"}, "/bin/sleep did not finish within 1 seconds and was stopped."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runner.run(c.command, 1s), c.reply) << c.command[0];
}

TEST(TrustedFolder, CreatesMissingFoldersWithExactModesAndRemovesOnlyEmptyOnes) {
    TemporaryFolder scratch;
    const std::string top = scratch / "top";
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    const mode_t previous = ::umask(077);
    const TrustedFolder root = TrustedFolder::open(top, top + "/a/b", ::geteuid(), 0755);
    root.makeFolder("c", 0755);
    ::umask(previous);
    struct stat status {};
    for (const std::string& path : {top + "/a", top + "/a/b", top + "/a/b/c"}) {
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0755u) << path;
    }
    EXPECT_THROW(root.makeFolder("c", 0755), TrustedFolderError);
    for (const std::string bad : {"", ".", "..", "x/y"}) {
        EXPECT_THROW(root.makeFolder(bad, 0755), TrustedFolderError) << bad;
        EXPECT_FALSE(root.removeFolder(bad)) << bad;
    }

    std::ofstream(top + "/a/b/c/kept") << "data";
    EXPECT_FALSE(root.removeFolder("c"));  // never recursive
    EXPECT_EQ(::lstat((top + "/a/b/c/kept").c_str(), &status), 0);
    ::unlink((top + "/a/b/c/kept").c_str());
    EXPECT_TRUE(root.removeFolder("c"));

    EXPECT_THROW(TrustedFolder::open(top, top + "/missing", ::geteuid(), std::nullopt),
                 TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, "/elsewhere", ::geteuid(), 0755), TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, top + "/../x", ::geteuid(), 0755), TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, top + "//x", ::geteuid(), 0755), TrustedFolderError);
    EXPECT_THROW(TrustedFolder::open(top, top + "/a", ::geteuid() + 1, std::nullopt),
                 TrustedFolderError);
    std::ofstream(top + "/file") << "x";
    try {
        TrustedFolder::open(top, top + "/file", ::geteuid(), 0755);
        ADD_FAILURE();
    } catch (const TrustedFolderError& error) {
        EXPECT_EQ(std::string(error.what()), top + "/file is not a folder.");
    }
}

}  // namespace
}  // namespace tandrel::helperPartsTests
