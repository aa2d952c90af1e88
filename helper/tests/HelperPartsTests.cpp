#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/SnapshotHelper.hpp"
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

#include <algorithm>
#include <cstdlib>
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
    // Well within the application's limit of 120 s.
    EXPECT_LT(2 * LinuxCommands::mountStepLimit, 120s);
    // Unmounting goes through the kernel on held folders, never through a tool.
    EXPECT_FALSE(LinuxCommands::plan(*SnapshotMount::unmountCommand(logical), places));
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
        {"/sbin/umount", logical},
        {"/sbin/umount", logical, "extra"},
        {"/usr/bin/mount", logical},
        {"/bin/sh", "-c", "true"},
    };
    for (const Arguments& command : refused)
        EXPECT_FALSE(LinuxCommands::plan(command, places)) << (command.empty() ? "" : command[0]);
}

TEST(HelperPlaces, EachUserHasAFolderOfTheirOwn) {
    const HelperPlaces mine = places.forUser(1000);
    EXPECT_EQ(mine.mountRoot, "/run/h/snapshots/1000");
    EXPECT_EQ(mine.realFolder(logical), "/run/h/snapshots/1000/" + id);
    EXPECT_EQ(mine.logicalFolder("/run/h/snapshots/1000/" + id), logical);
    EXPECT_FALSE(mine.logicalFolder("/run/h/snapshots/1001/" + id));
    const struct {
        std::string path;
        std::optional<uid_t> user;
    } cases[] = {
        {"/run/h/snapshots/1000/" + id, 1000},
        {"/run/h/snapshots/0/" + id, 0},
        {"/run/h/snapshots/1000", 1000},
        {"/run/h/snapshots/01000/" + id, std::nullopt},
        {"/run/h/snapshots/+1000/" + id, std::nullopt},
        {"/run/h/snapshots/x/" + id, std::nullopt},
        {"/run/h/snapshots//" + id, std::nullopt},
        {"/run/h/snapshots/4294967295/" + id, std::nullopt},
        {"/run/h/snapshotsX/1000/" + id, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(places.userOf(c.path), c.user) << c.path;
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
    EXPECT_EQ(CallerPolicy::usersFrom(" 1000, 1001 ,,1002,\t1003 ,"),
              (std::set<uid_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(CallerPolicy::usersFrom(""), std::set<uid_t>{});
    // One entry that is not a user id refuses the whole list, rather than serving a
    // list other than the one meant.
    for (const std::string list :
         {"1000,abc", "+1000", "1000,-1", "2000x", "1000 1001", "4294967295", "0x10"})
        EXPECT_FALSE(CallerPolicy::usersFrom(list)) << list;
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

TEST(CallerPolicy, AListThatIsNotUserIDsAllowsOnlyTheGroupAndSaysSo) {
    const std::string variable(SnapshotHelper::allowedUsersVariable);
    ::setenv(variable.c_str(), "1000, +1001", 1);
    ::testing::internal::CaptureStderr();
    const CallerPolicy policy = CallerPolicy::installed();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ::unsetenv(variable.c_str());
    EXPECT_EQ(policy.users, std::set<uid_t>{});
    EXPECT_THAT(logged, ::testing::StartsWith("Ignored " + variable + " \"1000, +1001\": "));
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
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
