// The helper's test entry as a child process on a scratch socket, with a system that
// records kernel calls instead of making them.

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper/Helper.hpp"
#include "helper/HelperServer.hpp"
#include "helper/MountRecord.hpp"
#include "helper/tests/HelperTestSupport.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>

namespace tandrel::helperServerTests {
namespace {

using namespace std::chrono_literals;
using namespace tandrel::testing;
using Request = SnapshotHelperProtocol::Request;
using Reply = SnapshotHelperProtocol::Reply;
using Commands = std::vector<std::vector<std::string>>;
using ::testing::StartsWith;

const std::string validName = "tandrel-2024-05-01-123456";
const std::string notASnapshot(Helper::notASnapshotText);
const std::string notAFolder(Helper::notAFolderText);
const std::string noFolder(Helper::noFolderText);

Reply failed(const std::string& text) {
    return Reply{std::nullopt, text, std::nullopt, {}};
}

// A request the helper turned down, which says so.
Reply refused(const std::string& text) {
    Reply reply = failed(text);
    reply.refused = true;
    return reply;
}

// The number of lines the helper logged since `before`, each checked to hold `words`.
std::size_t linesLoggedSince(const ScratchPlaces& places, std::size_t before,
                             const std::string& words) {
    const auto lines = loggedLines(places);
    for (std::size_t i = before; i < lines.size(); ++i)
        EXPECT_THAT(lines[i], ::testing::HasSubstr(words));
    return lines.size() - before;
}

TEST(HelperServer, MountsASnapshotAndGivesItBack) {
    ScratchPlaces places;
    TestServer server(places);
    auto client = testing::client(places);

    EXPECT_EQ(ask(places.socket, Request::version()), (Reply{std::nullopt, std::nullopt, "4", {}}));

    const std::string folder = client.mountFreshSnapshot().folder;
    const std::string mine = places.userFolder(::geteuid());
    ASSERT_THAT(folder, StartsWith(mine + "/"));
    const std::string id = folder.substr(mine.size() + 1);
    EXPECT_EQ(SnapshotMount::mountFolderOf(folder, places.mountRoot),
              (SnapshotMount::MountFolder{::geteuid(), id}));
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // Passed through by each user to their own folder, listed by no one: it shows no
    // account which accounts use the helper.
    ASSERT_EQ(::lstat(places.mountRoot.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0711u);
    // The user's own folder: nothing for the group or others (its group bits show the
    // access list's mask, which lets the one named user pass through).
    ASSERT_EQ(::lstat(mine.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0710u);
    ASSERT_EQ(::lstat(places.store.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    const std::string snapshot = places.store + "/" + id + "/0";
    EXPECT_EQ(recordedCommands(places),
              (Commands{{"BTRFS_IOC_SNAP_CREATE_V2", places.volume, snapshot},
                        {"move_mount", snapshot, folder}}));
    EXPECT_EQ(namesIn(places.store + "/" + id), (std::vector<std::string>{"0", "record.json"}));

    client.unmount(folder);
    EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    const auto commands = recordedCommands(places);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[2], (std::vector<std::string>{"umount2", folder}));
    EXPECT_EQ(commands[3], (std::vector<std::string>{"BTRFS_IOC_SNAP_DESTROY", snapshot}));
    // Linux names only, with the real owner and who asked.
    const std::string user = "user " + std::to_string(::geteuid());
    const auto lines = loggedLines(places);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("Told " + user));
    EXPECT_THAT(lines[1], ::testing::HasSubstr("Mounted the snapshot tandrel-"));
    EXPECT_THAT(lines[1], ::testing::HasSubstr(" of " + places.volume + " for " + user));
    EXPECT_THAT(lines[2], ::testing::HasSubstr("Unmounted and deleted the snapshot tandrel-"));
    EXPECT_THAT(lines[2], ::testing::HasSubstr(" of " + user + " (held by process "));
    EXPECT_THAT(lines[2], ::testing::HasSubstr(folder + ", asked by " + user));
}

TEST(HelperServer, OnlyExactSnapshotNamesAreMounted) {
    ScratchPlaces places;
    TestServer server(places);
    for (const std::string name : {
             "Tandrel-2024-05-01-123456",
             "tandrel-2024-05-01-123456.extra",
             "tandrel-2024-05-01-123456\n",
             "tandrel-2024-05-01-1234567",
             "tandrel-2024-05-01-12345",
             "tandrel-2026-13-01-000000",
             "tandrel-2024-05-01-12345\xD9\xA6",
             "tandrel-2024-05-01/123456",
             "../tandrel-2024-05-01-123456",
             "",
         }) {
        const std::size_t before = loggedLines(places).size();
        EXPECT_EQ(ask(places.socket, Request::mount(name)), refused(notASnapshot)) << name;
        EXPECT_EQ(linesLoggedSince(places, before, "not a snapshot name"), 1u) << name;
    }
    EXPECT_FALSE(namesIn(places.mountRoot));  // not even the root was made
    EXPECT_EQ(recordedCommands(places), Commands{});
    // A caller's text cannot start a line of its own in the log.
    for (const auto& line : loggedLines(places))
        EXPECT_THAT(line, StartsWith("Refused user "));
}

TEST(HelperServer, AVolumeThatKeepsNoSnapshotsIsRefusedBeforeAnythingIsMade) {
    ScratchPlaces places;
    TestServer server(places);
    scriptReply(places, "statfs", "ext4");
    const std::string refusal =
        places.volume +
        " is on ext4, not on btrfs, so there is no snapshot of it for the helper to mount.";
    EXPECT_EQ(ask(places.socket, Request::mount(validName)), refused(refusal));
    EXPECT_EQ(linesLoggedSince(places, 0, refusal), 1u);
    EXPECT_EQ(recordedCommands(places), Commands{});
    EXPECT_FALSE(namesIn(places.top + "/run"));
    EXPECT_EQ(namesIn(places.volume), std::vector<std::string>{});  // no snapshot store
}

TEST(HelperServer, OnlyItsOwnMountFoldersAreUnmounted) {
    ScratchPlaces places;
    TestServer server(places);
    ASSERT_TRUE(ask(places.socket, Request::mount(validName)));
    const std::string mine = places.userFolder(::geteuid());
    const auto made = namesIn(mine);
    ASSERT_TRUE(made && made->size() == 1);
    const std::string folder = mine + "/" + made->front();
    std::string lower = made->front();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t before = recordedCommands(places).size();

    for (const std::string& path : std::vector<std::string>{
             mine + "/" + lower,
             mine + "/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",            // not one it made
             places.userFolder(::geteuid() + 1) + "/" + made->front(),  // another user's
             places.mountRoot + "/" + made->front(),
             folder + "/",
             folder + "/inner",
             places.mountRoot,
             places.mountRoot + "/",
             places.mountRoot + "/../" + made->front(),
             std::string(SnapshotMount::mountRoot) + "/" + std::to_string(::geteuid()) + "/" +
                 made->front(),
             "/etc",
             places.volume,
         }) {
        const std::size_t logged = loggedLines(places).size();
        EXPECT_EQ(ask(places.socket, Request::unmount(path)), refused(notAFolder)) << path;
        EXPECT_EQ(linesLoggedSince(places, logged, "Refused user"), 1u) << path;
    }
    EXPECT_EQ(recordedCommands(places).size(), before);
    EXPECT_EQ(namesIn(mine), made);
}

TEST(HelperServer, KernelFailuresBecomeRepliesAndFailedMountsLeaveNothing) {
    ScratchPlaces places;
    TestServer server(places);
    const struct {
        std::string call;
        std::string text;
        std::size_t calls;  // made for the request, the undoing included
    } cases[] = {
        {"BTRFS_IOC_SNAP_CREATE_V2", "No snapshot of / could be made (No space left on device).",
         1},
        {"move_mount", "/ could not be mounted (Operation not permitted).", 3},
        {"move_mount", "", 3},  // failed without a word: an empty reply text, not none
    };
    for (const auto& c : cases) {
        scriptReply(places, c.call, c.text);
        const std::size_t before = recordedCommands(places).size();
        EXPECT_EQ(ask(places.socket, Request::mount(validName)), failed(c.text));
        const auto commands = recordedCommands(places);
        ASSERT_EQ(commands.size(), before + c.calls);
        // A snapshot made is deleted whichever step failed.
        if (c.calls > 1) {
            EXPECT_THAT(commands.back(),
                        ::testing::ElementsAre("BTRFS_IOC_SNAP_DESTROY", StartsWith(places.store)));
        }
        EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});
        EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
        scriptReply(places, c.call, std::nullopt);
    }

    const auto mounted = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder);
    const std::string busy = "The snapshot could not be unmounted (Device or resource busy).";
    scriptReply(places, "umount2", busy);
    EXPECT_EQ(ask(places.socket, Request::unmount(*mounted->folder)), failed(busy));
    struct stat status {};
    EXPECT_EQ(::lstat(mounted->folder->c_str(), &status), 0);  // the folder stays
    EXPECT_EQ(recordedCommands(places).back()[0], "umount2");  // the snapshot too
    scriptReply(places, "umount2", std::nullopt);
    EXPECT_EQ(ask(places.socket, Request::unmount(*mounted->folder)), Reply{});
    EXPECT_NE(::lstat(mounted->folder->c_str(), &status), 0);
}

// What a user other than root could do to the path of the mount root.
struct Tampering {
    const char* name;
    void (*apply)(const ScratchPlaces&);
    bool needsRoot;
};

const Tampering tamperings[] = {
    {"mount root is a link to a folder",
     [](const ScratchPlaces& p) {
         ::mkdir((p.top + "/run").c_str(), 0755);
         ::mkdir((p.top + "/run/helper").c_str(), 0755);
         ::mkdir((p.folder / "elsewhere").c_str(), 0755);
         ::symlink((p.folder / "elsewhere").c_str(), p.mountRoot.c_str());
     },
     false},
    {"a folder above it is a link",
     [](const ScratchPlaces& p) {
         ::mkdir((p.folder / "elsewhere").c_str(), 0755);
         ::symlink((p.folder / "elsewhere").c_str(), (p.top + "/run").c_str());
     },
     false},
    {"a folder above it is group-writable",
     [](const ScratchPlaces& p) {
         ::mkdir((p.top + "/run").c_str(), 0775);
         ::chmod((p.top + "/run").c_str(), 0775);
     },
     false},
    {"the trusted top is writable by others",
     [](const ScratchPlaces& p) { ::chmod(p.top.c_str(), 0757); }, false},
    {"mount root mode 0775",
     [](const ScratchPlaces& p) {
         ::mkdir((p.top + "/run").c_str(), 0755);
         ::mkdir((p.top + "/run/helper").c_str(), 0755);
         ::mkdir(p.mountRoot.c_str(), 0775);
         ::chmod(p.mountRoot.c_str(), 0775);
     },
     false},
    {"mount root owned by another user",
     [](const ScratchPlaces& p) {
         ::mkdir((p.top + "/run").c_str(), 0755);
         ::mkdir((p.top + "/run/helper").c_str(), 0755);
         ::mkdir(p.mountRoot.c_str(), 0755);
         if (::chown(p.mountRoot.c_str(), ordinaryID, ordinaryID) != 0) std::abort();
     },
     true},
    {"snapshot store is a link",
     [](const ScratchPlaces& p) {
         ::mkdir((p.folder / "elsewhere").c_str(), 0755);
         ::symlink((p.folder / "elsewhere").c_str(), p.store.c_str());
     },
     false},
};

TEST(HelperServer, ATamperedPathMakesTheHelperRefuseAndTouchNothingOutside) {
    for (const Tampering& tampering : tamperings) {
        SCOPED_TRACE(tampering.name);
        if (tampering.needsRoot && ::geteuid() != 0) continue;  // only root can give files away
        ScratchPlaces places;
        tampering.apply(places);
        TestServer server(places);
        const auto reply = ask(places.socket, Request::mount(validName));
        ASSERT_TRUE(reply && reply->error);
        EXPECT_FALSE(reply->folder);
        EXPECT_THAT(*reply->error, StartsWith(noFolder));
        EXPECT_EQ(recordedCommands(places), Commands{});
        // Nothing was made or removed through the link.
        EXPECT_EQ(namesIn(places.folder / "elsewhere").value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
        EXPECT_EQ(namesIn(places.mountRoot).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
    }
}

TEST(HelperServer, AnUnmountThroughATamperedPathRemovesNothing) {
    ScratchPlaces places;
    TestServer server(places);
    const auto mounted = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder);
    const std::string user = std::to_string(::geteuid());
    const std::string name = mounted->folder->substr(places.userFolder(::geteuid()).size() + 1);
    // Swap the mount root's parent for a link to a look-alike holding a folder of the
    // same name, which must survive.
    const std::string lookAlike = places.folder / "lookalike";
    for (const std::string& made :
         {lookAlike, lookAlike + "/snapshots", lookAlike + "/snapshots/" + user,
          lookAlike + "/snapshots/" + user + "/" + name})
        ::mkdir(made.c_str(), 0755);
    ASSERT_EQ(::rename((places.top + "/run/helper").c_str(), (places.folder / "moved").c_str()), 0);
    ASSERT_EQ(::symlink(lookAlike.c_str(), (places.top + "/run/helper").c_str()), 0);
    const std::size_t before = recordedCommands(places).size();

    const auto reply = ask(places.socket, Request::unmount(*mounted->folder));
    ASSERT_TRUE(reply && reply->error);
    EXPECT_THAT(*reply->error, ::testing::HasSubstr("symbolic link"));
    EXPECT_EQ(recordedCommands(places).size(), before);
    EXPECT_EQ(namesIn(lookAlike + "/snapshots/" + user), std::vector<std::string>{name});
}

TEST(HelperServer, CallersOutsideTheAllowListGetNoReply) {
    const gid_t otherGroup = ::getegid() + 1;
    const struct {
        ServerOptions options;
        bool answered;
    } cases[] = {
        {{true, {::geteuid()}, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt}, true},
        {{true, {::geteuid() + 4242}, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
         false},
        {{true, {}, ::getegid(), std::nullopt, {}, std::nullopt, std::nullopt}, true},
        {{true, {}, otherGroup, std::nullopt, {}, std::nullopt, std::nullopt}, false},
        {{true, {}, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        ScratchPlaces places;
        TestServer server(places, c.options);
        const auto reply = ask(places.socket, Request::version());
        EXPECT_EQ(reply.has_value(), c.answered);
        auto client = testing::client(places);
        if (!c.answered) {
            try {
                client.mountFreshSnapshot();
                ADD_FAILURE() << "mounted for a caller not on the list";
            } catch (const SnapshotHelperClient::Failure& failure) {
                EXPECT_EQ(failure.kind(), SnapshotHelperClient::Failure::Kind::helperUnreachable);
            }
            EXPECT_EQ(recordedCommands(places), Commands{});
            EXPECT_EQ(linesLoggedSince(places, 0, "nor a listed user"), 3u);
        }
    }
}

TEST(HelperServer, RequestsOverFourKibibytesAreRefusedUnread) {
    ScratchPlaces places;
    // Silent callers are given an hour, so that one served in turn would hold up the
    // next caller past its own limit.
    ServerOptions options;
    options.requestTimeLimit = std::chrono::hours(1);
    TestServer server(places, options);
    // A request of exactly 4096 bytes is read and answered (its name is no snapshot's).
    std::string atLimit = SnapshotHelperProtocol::encode(Request::mount(""));
    const std::size_t name = atLimit.find(R"("snapshot":")") + 12;
    atLimit.insert(name, std::string(4096 - atLimit.size(), 'x'));
    ASSERT_EQ(atLimit.size(), 4096u);
    const auto answered = sendRaw(places.socket, atLimit);
    ASSERT_TRUE(answered);
    EXPECT_EQ(SnapshotHelperProtocol::decodeReply(*answered), refused(notASnapshot));

    std::string over = atLimit;
    over.insert(name, "x");
    EXPECT_FALSE(sendRaw(places.socket, over));
    // Malformed requests end the connection without a reply too; the helper stays up.
    EXPECT_FALSE(sendRaw(places.socket, R"({"method":"formatDisk:"})"));
    // A caller who connects and says nothing holds up no one else.
    const HelperSocket silent = HelperSocket::connect(places.socket);
    EXPECT_TRUE(ask(places.socket, Request::version()));
}

TEST(HelperServer, TheApplicationRefusesAHelperThatIsNotRoot) {
    ScratchPlaces places;
    ServerOptions options;
    // As root, the test entry gives up root before listening; otherwise it never had it.
    if (::geteuid() == 0) options.dropTo = ordinaryID;
    TestServer server(places, options);
    auto client = testing::client(places, SnapshotHelper::helperUserID);
    try {
        client.mountFreshSnapshot();
        ADD_FAILURE() << "accepted a helper that is not root";
    } catch (const SnapshotHelperClient::Failure& failure) {
        EXPECT_EQ(failure.kind(), SnapshotHelperClient::Failure::Kind::helperUnreachable);
        EXPECT_THAT(failure.reason(), ::testing::HasSubstr("is not the installed helper"));
    }
}

TEST(HelperServer, ConcurrentMountsGetTheirOwnFolders) {
    ScratchPlaces places;
    TestServer server(places);
    std::vector<std::string> folders(Helper::maximumSnapshotsPerUser);
    std::vector<std::thread> callers;
    for (auto& folder : folders)
        callers.emplace_back(
            [&places, &folder] { folder = testing::client(places).mountFreshSnapshot().folder; });
    for (auto& caller : callers)
        caller.join();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
    EXPECT_EQ(namesIn(places.userFolder(::geteuid()))->size(), folders.size());
}

// The folders of as many mounts as one user may hold, each asked in turn and handed to
// `then`, when given, before the next is asked.
std::vector<std::string> mountAsManyAsAllowed(
    const ScratchPlaces& places, const std::function<void(const std::string&)>& then = {}) {
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < Helper::maximumSnapshotsPerUser; ++i) {
        const auto reply = ask(places.socket, Request::mount(validName));
        EXPECT_TRUE(reply && reply->folder) << "mount " << i;
        if (!reply || !reply->folder) continue;
        folders.push_back(*reply->folder);
        if (then) then(*reply->folder);
    }
    return folders;
}

// The next mount is refused with `text`, and logged once with `words`.
void expectNextMountRefused(const ScratchPlaces& places, std::string_view text,
                            const std::string& words) {
    const std::size_t logged = loggedLines(places).size();
    EXPECT_EQ(ask(places.socket, Request::mount(validName)), refused(std::string(text)));
    EXPECT_EQ(linesLoggedSince(places, logged, words), 1u);
}

bool nextMountIsMade(const ScratchPlaces& places) {
    const auto reply = ask(places.socket, Request::mount(validName));
    return reply && reply->folder;
}

TEST(HelperServer, EachUserHoldsAFewSnapshotsAtMost) {
    ScratchPlaces places;
    TestServer server(places);
    const std::vector<std::string> folders = mountAsManyAsAllowed(places);
    const std::size_t commands = recordedCommands(places).size();
    expectNextMountRefused(places, Helper::tooManyText, "already holds the most snapshots");
    EXPECT_EQ(recordedCommands(places).size(), commands);
    EXPECT_THAT(std::string(Helper::tooManyText),
                StartsWith("This user already holds " +
                           std::to_string(Helper::maximumSnapshotsPerUser) + " "));

    // One given back makes room for the next.
    EXPECT_EQ(ask(places.socket, Request::unmount(folders.front())), Reply{});
    EXPECT_TRUE(nextMountIsMade(places));
}

// A view given back while a process still holds it open keeps its snapshots' space, so
// it counts against its owner until nothing of it remains, however often she gives
// back and asks again; the sweep says nothing of it meanwhile, and takes it away once
// it is closed.
TEST(HelperServer, AViewGivenBackButStillOpenCountsUntilNothingOfItRemains) {
    ScratchPlaces places;
    ServerOptions options;
    options.sweepInterval = 100ms;
    TestServer server(places, options);
    scriptReply(places, "held open", "yes");
    mountAsManyAsAllowed(places, [&](const std::string& folder) {
        EXPECT_EQ(ask(places.socket, Request::unmount(folder)), Reply{});
    });
    const std::size_t logged = loggedLines(places).size();
    expectNextMountRefused(places, Helper::stillOpenText, "given back but still open");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(linesLoggedSince(places, logged, "2 of them given back but still open"), 1u);
    EXPECT_EQ(namesIn(places.store)->size(), 2u);
    EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});

    // Closed: the sweep finds nothing of them left, and the next is made.
    scriptReply(places, "held open", std::nullopt);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!namesIn(places.store)->empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    // Each was given back once, as asked; the sweep tells what it removed as what
    // remained, not as a give-back of its own.
    const auto linesWith = [&](const std::string& words) {
        const auto lines = loggedLines(places);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(words) != std::string::npos;
        });
    };
    EXPECT_EQ(linesWith("Unmounted and deleted"), 2);
    EXPECT_EQ(linesWith("Gave back"), 0);
    EXPECT_EQ(linesWith("Removed what remained of the snapshot"), 2);
    EXPECT_TRUE(nextMountIsMade(places));
}

// A mount that takes long (a layout of many places, deep down) holds up nothing else:
// neither accepting, nor the sweep, nor giving back another mount of the same user;
// and it ends in time, with a sentence that names it, leaving nothing behind.
TEST(HelperServer, ASlowMountHoldsUpNothingElseAndEndsInTime) {
    ScratchPlaces places;
    ServerOptions options;
    options.sweepInterval = 100ms;
    options.mountTimeLimit = 3;
    TestServer server(places, options);
    const auto held = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(held && held->folder);
    std::vector<std::string> many;
    for (int i = 0; i < 100; ++i)
        many.push_back("deep/s" + std::to_string(i));
    setNested(places, many);
    scriptReply(places, "walk", "100");

    const auto started = std::chrono::steady_clock::now();
    std::optional<Reply> slow;
    std::thread asking([&] { slow = ask(places.socket, Request::mount(validName)); });
    // Long enough for a sweep to come while the mount is made.
    std::this_thread::sleep_for(500ms);
    const auto quick = std::chrono::steady_clock::now();
    EXPECT_TRUE(ask(places.socket, Request::version()));
    EXPECT_EQ(ask(places.socket, Request::unmount(*held->folder)), Reply{});
    EXPECT_LT(std::chrono::steady_clock::now() - quick, 1s);
    asking.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(slow, failed(Helper::tooSlowText(validName, 3s)));
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});
}

TEST(HelperServer, ConnectionsCountTowardTheLimitOnlyWhileTheUserCanStillUseThem) {
    ScratchPlaces places;
    ServerOptions options;
    // Each connection's thread lingers long after its reply, as on a busy machine;
    // silent callers keep their connections for as long as the test runs.
    options.pauseAfterReply = 30s;
    options.requestTimeLimit = std::chrono::hours(1);
    TestServer server(places, options);
    const std::string refused = "the user already has " +
                                std::to_string(HelperServer::maximumConnectionsPerUser) +
                                " connections open";

    // One request after another, as the application asks them, mounts and gives back
    // included: every one is answered, however slowly the earlier threads end.
    auto client = testing::client(places);
    for (int round = 0; round < 3; ++round) {
        const std::string folder = client.mountFreshSnapshot().folder;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(ask(places.socket, Request::version())) << "round " << round << ", " << i;
        client.unmount(folder);
        EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});
    }
    for (const auto& line : loggedLines(places))
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(refused)));

    // Connections held open at once still count: the one past the limit is closed
    // unanswered, and closing a held one makes room at once.
    std::vector<HelperSocket> held;
    for (std::size_t i = 0; i < HelperServer::maximumConnectionsPerUser; ++i)
        held.push_back(HelperSocket::connect(places.socket));
    const std::size_t before = loggedLines(places).size();
    EXPECT_FALSE(ask(places.socket, Request::version()));
    EXPECT_EQ(linesLoggedSince(places, before, refused), 1u);
    held.pop_back();
    EXPECT_TRUE(ask(places.socket, Request::version()));
}

TEST(HelperServer, ASnapshotWhoseMountWentAwayIsStillDeletedAndOnlyRecordedOnesAre) {
    ScratchPlaces places;
    const std::string mine = places.userFolder(::geteuid());
    std::string held;
    std::string lost;
    {
        TestServer server(places);
        auto client = testing::client(places);
        const std::string gone = client.mountFreshSnapshot().folder;
        const std::string id = gone.substr(mine.size() + 1);
        setMounted(places, gone, false);  // lost, as after a forced unmount
        client.unmount(gone);
        const auto commands = recordedCommands(places);
        ASSERT_EQ(commands.size(), 3u);
        EXPECT_EQ(commands[2], (std::vector<std::string>{"BTRFS_IOC_SNAP_DESTROY",
                                                         places.store + "/" + id + "/0"}));
        EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
        held = client.mountFreshSnapshot().folder;
        lost = client.mountFreshSnapshot().folder;
    }

    // Left by an earlier run: a mount still there (in the system's table, as an earlier
    // version mounted it), one whose mount is gone (its folder
    // with it, as a restart of the system empties the mount root), a mount folder
    // with no record, in the store an entry whose record is gone but whose snapshot
    // stayed (the helper's own, so deleted), and what the helper never made: a folder
    // of its form holding a plain folder, and another name.
    const std::string heldID = held.substr(mine.size() + 1);
    const std::string lostID = lost.substr(mine.size() + 1);
    setMounted(places, lost, false);
    ASSERT_EQ(::rmdir(lost.c_str()), 0);
    const std::string strayID = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    const std::string emptyID = "1F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    const std::string leakedID = "2F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    for (const std::string& made :
         {places.store + "/" + strayID, places.store + "/" + strayID + "/0", places.store + "/kept",
          mine + "/" + emptyID, places.store + "/" + leakedID,
          places.store + "/" + leakedID + "/0"})
        ASSERT_EQ(::mkdir(made.c_str(), 0755), 0) << made;
    std::ofstream(places.store + "/" + leakedID + "/0/.subvolume") << "leaked";
    const std::size_t before = recordedCommands(places).size();
    TestServer restarted(places);
    auto commands = recordedCommands(places);
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(before));
    std::sort(commands.begin(), commands.end());
    // No mount outlives the run that made it: the one still there is unmounted from the
    // system's table and deleted with the rest; what the helper did not make stays.
    Commands deleted{{"BTRFS_IOC_SNAP_DESTROY", places.store + "/" + leakedID + "/0"},
                     {"BTRFS_IOC_SNAP_DESTROY", places.store + "/" + lostID + "/0"},
                     {"BTRFS_IOC_SNAP_DESTROY", places.store + "/" + heldID + "/0"},
                     {"umount2", held}};
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(commands, deleted);
    EXPECT_EQ(namesIn(places.store), (std::vector<std::string>{strayID, "kept"}));
    EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.store + "/" + strayID), std::vector<std::string>{"0"});
    EXPECT_THAT(loggedLines(places),
                ::testing::Contains(::testing::HasSubstr(
                    strayID + ", left without a record by an earlier run: " + places.store + "/" +
                    strayID + " holds something the helper did not make")));
    EXPECT_EQ(ask(places.socket, Request::unmount(held)),
              refused(std::string(Helper::notAFolderText)));
}

TEST(HelperServer, AHelperStoppedWhileMakingASnapshotLeavesNothingAfterItsNextStart) {
    ScratchPlaces places;
    setNested(places, {"home", "srv"});
    const std::string mine = places.userFolder(::geteuid());
    // Stopped right after the kernel made each snapshot in turn: the volume's, the
    // nested ones'.
    for (const std::string& source : {places.volume, places.volume + "/srv"}) {
        SCOPED_TRACE(source);
        scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + source, "stop");
        {
            TestServer server(places);
            EXPECT_FALSE(ask(places.socket, Request::mount(validName)));
        }
        scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + source, std::nullopt);
        ASSERT_EQ(namesIn(places.store)->size(), 1u);
        TestServer restarted(places);
        EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
        EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
    }
    // Stopped after mounting but before the reply: given back at the next start,
    // though the process that asked still runs.
    {
        TestServer server(places);
        const auto reply = ask(places.socket, Request::mount(validName));
        ASSERT_TRUE(reply && reply->folder);
        const std::string id = reply->folder->substr(mine.size() + 1);
        std::ifstream file(places.store + "/" + id + "/record.json");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto pos = text.find(R"("mounted":true)");
        ASSERT_NE(pos, std::string::npos);
        text.replace(pos, 14, R"("mounted":false)");
        std::ofstream(places.store + "/" + id + "/record.json", std::ios::trunc) << text;
    }
    TestServer restarted(places);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(mine), std::vector<std::string>{});
    EXPECT_THAT(loggedLines(places),
                ::testing::Contains(::testing::HasSubstr("the helper stopped while making it")));
}

TEST(HelperServer, ASubvolumeThatCannotBeSnapshottedIsReadAsItIsAndFailsNothingElse) {
    ScratchPlaces places;
    setNested(places, {"home", "home/nina/mine", "home/nina/mine/deeper", "srv"});
    const std::string mine = places.volume + "/home/nina/mine";
    scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + mine,
                "No snapshot of " + mine + " could be made (Operation not permitted).");
    TestServer server(places);
    auto client = testing::client(places);
    const auto mounted = client.mountFreshSnapshot();
    EXPECT_EQ(mounted.readLive, std::vector<std::string>{mine});
    // Every other subvolume from its snapshot, the one below the refused one too;
    // the refused one mounted as it is.
    std::vector<std::string> snapshotted;
    std::vector<std::string> attached;
    for (const auto& command : recordedCommands(places)) {
        if (command[0] == "BTRFS_IOC_SNAP_CREATE_V2" && command[1] != mine)
            snapshotted.push_back(command[1]);
        if (command[0] == "move_mount") attached.push_back(command[1]);
    }
    EXPECT_EQ(snapshotted, (std::vector<std::string>{places.volume, places.volume + "/home",
                                                     mine + "/deeper", places.volume + "/srv"}));
    EXPECT_THAT(attached, ::testing::Contains(mine));
    EXPECT_THAT(
        loggedLines(places),
        ::testing::Contains(::testing::HasSubstr("Read \"" + mine + "\" as it is: \"No snapshot")));
    client.unmount(mounted.folder);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

// A subvolume taken away between the plan and its snapshot is simply not there; one
// that can be neither snapshotted nor mounted as it is is named as left out, with
// what lies in it, and the rest of the mount goes on. Its name, which its owner chose,
// reaches the log quoted on one line.
TEST(HelperServer, ASubvolumeGoneOrThatCannotBeReadIsNamedAsLeftOut) {
    ScratchPlaces places;
    const std::string forged = "x\nUnmounted and deleted the snapshot of user 0";
    setNested(places, {"home", "home/nina/gone", "home/nina/" + forged,
                       "home/nina/" + forged + "/inner", "srv"});
    const std::string gone = places.volume + "/home/nina/gone";
    const std::string closed = places.volume + "/home/nina/" + forged;
    scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + gone,
                "gone: " + gone + " could not be opened (No such file or directory).");
    scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + closed,
                closed + " could not be opened (Permission denied).");
    scriptReply(places, "move_mount " + closed,
                closed + " could not be opened (Permission denied).");
    TestServer server(places);
    auto client = testing::client(places);
    const auto mounted = client.mountFreshSnapshot();
    // The one gone and not found again is named too: its folder is empty in the mount.
    EXPECT_EQ(mounted.leftOut, (std::vector<std::string>{gone, closed}));
    EXPECT_EQ(mounted.readLive, std::vector<std::string>{});
    // Mounted: the volume, /home and /srv from their snapshots; nothing below the place
    // left out and nothing of the one gone.
    std::vector<std::string> places_;
    for (const auto& command : recordedCommands(places))
        if (command[0] == "move_mount") places_.push_back(command[2]);
    ASSERT_EQ(places_.size(), 4u);  // the one left out was tried
    EXPECT_THAT(places_, ::testing::Contains(::testing::EndsWith("/home")));
    EXPECT_THAT(places_, ::testing::Contains(::testing::EndsWith("/srv")));
    EXPECT_THAT(places_, ::testing::Not(::testing::Contains(::testing::HasSubstr("inner"))));
    EXPECT_THAT(places_, ::testing::Not(::testing::Contains(::testing::HasSubstr("gone"))));
    const auto lines = loggedLines(places);
    for (const auto& line : lines)
        EXPECT_THAT(line, ::testing::Not(StartsWith("Unmounted"))) << line;
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("Left out \"" + places.volume +
                                                                "/home/nina/x\\x0AUnmounted")));
    EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(
                           StartsWith("Mounted the snapshot"),
                           ::testing::HasSubstr("; left out: \"" + places.volume))));
    client.unmount(mounted.folder);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

// A subvolume renamed while the mount is made (her "mv ~/VMs ~/VMs-old") is looked for
// again by its id: snapshotted where it is now and mounted where the snapshot around
// it shows it, or named as left out when it is nowhere to be found; never an empty
// folder that nothing names.
TEST(HelperServer, ASubvolumeMovedWhileTheMountIsMadeIsFoundAgainOrNamed) {
    const std::string gone = "gone: could not be opened (No such file or directory).";
    const struct {
        const char* what;
        const char* moved;  // FILE.moved
        bool aroundItToo;   // moved before the snapshot around it, too
        std::vector<std::string> snapshotsOf;
        std::vector<std::string> mountedAt;
        std::vector<std::string> leftOut;
    } cases[] = {
        {"moved after the snapshot around it",
         R"({"home/ada/VMs":"home/ada/VMs-old","home/ada/VMs/win":"home/ada/VMs-old/win"})",
         false,
         {"home/ada/VMs-old", "home/ada/VMs-old/win"},
         {"home/ada/VMs", "home/ada/VMs/win"},
         {}},
        {"moved before the snapshot around it",
         R"({"home/ada/VMs":"home/ada/VMs-old","home/ada/VMs/win":"home/ada/VMs-old/win"})",
         true,
         {"home/ada/VMs-old", "home/ada/VMs-old/win"},
         {"home/ada/VMs-old", "home/ada/VMs-old/win"},
         {}},
        {"gone for good",
         R"({"home/ada/VMs":null,"home/ada/VMs/win":null})",
         false,
         {},
         {},
         {"home/ada/VMs"}},
        {"moved where the helper never reads",
         R"({"home/ada/VMs":"home/ada/.cache/VMs","home/ada/VMs/win":"home/ada/.cache/VMs/win"})",
         false,
         {},
         {},
         {"home/ada/VMs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchPlaces places;
        setNested(places, {"home", "home/ada/VMs", "home/ada/VMs/win"});
        std::ofstream(places.log + ".moved") << c.moved;
        for (const char* old : {"/home/ada/VMs", "/home/ada/VMs/win"})
            scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + places.volume + old, gone);
        if (c.aroundItToo)
            for (const char* old : {"move_mount to home/ada/VMs", "move_mount to home/ada/VMs/win"})
                scriptReply(places, old, gone);
        TestServer server(places);
        const auto mounted = ask(places.socket, Request::mount(validName));
        ASSERT_TRUE(mounted && mounted->folder)
            << (mounted && mounted->error ? *mounted->error : "");
        std::vector<std::string> leftOut;
        for (const auto& c2 : c.leftOut)
            leftOut.push_back(places.volume + "/" + c2);
        EXPECT_EQ(mounted->leftOut, leftOut);
        std::vector<std::string> snapshotsOf;
        std::vector<std::string> mountedAt;
        for (const auto& command : recordedCommands(places)) {
            if (command[0] == "BTRFS_IOC_SNAP_CREATE_V2" &&
                command[1].starts_with(places.volume + "/home/ada/"))
                snapshotsOf.push_back(command[1].substr(places.volume.size() + 1));
            if (command[0] == "move_mount" && command[2].find("/home/ada/") != std::string::npos)
                mountedAt.push_back(command[2].substr(command[2].find("home/ada/")));
        }
        // The first try at the old names, then the new ones.
        std::erase_if(snapshotsOf,
                      [](const std::string& path) { return !path.starts_with("home/ada/VMs-"); });
        EXPECT_EQ(snapshotsOf, c.snapshotsOf);
        // Only what was mounted in the end counts as mounted.
        std::vector<std::string> attached;
        for (const std::string& place : mountedAt)
            if (!c.aroundItToo || place.starts_with("home/ada/VMs-")) attached.push_back(place);
        EXPECT_EQ(attached, c.mountedAt);
        EXPECT_EQ(ask(places.socket, Request::unmount(*mounted->folder)), Reply{});
        EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    }
}

// However many places and however long their names, the record the helper writes is
// one it reads back: the places past what it holds are named as left out, and the
// mount is counted and given back as any other.
TEST(HelperServer, ARecordIsAlwaysOneTheHelperReadsBack) {
    ScratchPlaces places;
    std::vector<std::string> nested;
    const std::string longName(250, 'n');
    for (int i = 0; i < 3000; ++i)
        nested.push_back("home/bo/" + longName + "/" + longName + std::to_string(i));
    setNested(places, nested);
    TestServer server(places);
    const auto mounted = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder) << (mounted && mounted->error ? *mounted->error : "");
    EXPECT_GT(mounted->leftOut.size() + mounted->moreLeftOut, 0u);
    const std::string id = mounted->folder->substr(mounted->folder->rfind('/') + 1);
    struct stat status {};
    ASSERT_EQ(::stat((places.store + "/" + id + "/record.json").c_str(), &status), 0);
    EXPECT_LE(static_cast<std::size_t>(status.st_size), MountRecord::largest);
    EXPECT_GT(static_cast<std::size_t>(status.st_size), MountRecord::largest / 2);
    EXPECT_EQ(ask(places.socket, Request::unmount(*mounted->folder)), Reply{});
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

// A mount whose record cannot be read (an earlier version's, larger than the helper
// reads back, or damaged) is still its owner's by the folder it was made in: it counts
// toward what they hold, they can give it back, and the helper's next start does.
TEST(HelperServer, AMountWhoseRecordCannotBeReadIsCountedGivenBackAndSwept) {
    ScratchPlaces places;
    std::optional<TestServer> server(std::in_place, places);
    const auto unreadable = [&](const std::string& folder) {
        const std::string id = folder.substr(folder.rfind('/') + 1);
        std::ofstream(places.store + "/" + id + "/record.json", std::ios::trunc)
            << std::string(MountRecord::largest + 1, ' ');
    };
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < Helper::maximumSnapshotsPerUser; ++i) {
        const auto reply = ask(places.socket, Request::mount(validName));
        ASSERT_TRUE(reply && reply->folder);
        folders.push_back(*reply->folder);
        unreadable(folders.back());
    }
    EXPECT_EQ(ask(places.socket, Request::mount(validName)),
              refused(std::string(Helper::tooManyText)));

    // Given back by its owner: unmounted, its snapshots deleted, its folders removed.
    EXPECT_EQ(ask(places.socket, Request::unmount(folders.front())), Reply{});
    const auto unmounts = [&] {
        std::vector<std::string> at;
        for (const auto& command : recordedCommands(places))
            if (command[0] == "umount2") at.push_back(command[1]);
        return at;
    };
    EXPECT_THAT(unmounts(), ::testing::Contains(::testing::EndsWith(
                                folders.front().substr(folders.front().rfind('/')))));
    EXPECT_EQ(namesIn(places.store)->size(), 1u);
    EXPECT_EQ(namesIn(places.userFolder(::geteuid()))->size(), 1u);

    // The other, at the helper's next start.
    server.reset();
    server.emplace(places);
    EXPECT_THAT(
        unmounts(),
        ::testing::Contains(::testing::EndsWith(folders.back().substr(folders.back().rfind('/')))));
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});
    EXPECT_THAT(loggedLines(places),
                ::testing::Contains(::testing::HasSubstr("whose record could not be read")));
}

TEST(HelperServer, ALayoutOfManySubvolumesIsToldWithinWhatTheClientReadsAndLeavesNothingHeld) {
    ScratchPlaces places;
    std::vector<std::string> nested;
    // Long names, so that a few hundred make a reply longer than the client reads.
    for (int i = 0; i < 320; ++i)
        nested.push_back("srv/many/" + std::string(230, 'n') + std::to_string(1000 + i));
    setNested(places, nested);
    TestServer server(places);
    auto client = testing::client(places);
    try {
        const auto mounted = client.mountFreshSnapshot();
        // 64 snapshots, the volume's among them; the rest read as they are, as many
        // named as fit and the others counted.
        EXPECT_EQ(mounted.readLive.size() + mounted.readLiveUnnamed, 320u - 63u);
        EXPECT_GT(mounted.readLive.size(), 200u);
        EXPECT_GT(mounted.readLiveUnnamed, 0u);
        client.unmount(mounted.folder);
    } catch (const SnapshotHelperClient::Failure& failure) {
        ADD_FAILURE() << failure.sentence();
    }
    // Whatever the client made of the reply, no mount is left held for it.
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});
}

// However many long-named places come before it, a place after them is in the view,
// read whole or as it is, or named as left out: never only counted. Bob's 4,100
// subvolumes with names as long as a folder's name may be come before his VM-bob.
TEST(HelperServer, APlaceAfterThousandsOfLongNamedOnesIsInTheViewOrNamed) {
    ScratchPlaces places;
    std::vector<std::string> nested;
    for (int i = 0; i < 4100; ++i)
        nested.push_back("home/bob/Archive " + std::string(240, 'a') + std::to_string(1000 + i));
    nested.push_back("home/bob/VM-bob");
    setNested(places, nested);
    TestServer server(places);
    auto client = testing::client(places);
    const std::string vm = places.volume + "/home/bob/VM-bob";
    try {
        const auto mounted = client.mountFreshSnapshot();
        const auto named = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), vm) != list.end();
        };
        const auto commands = recordedCommands(places);
        const bool inTheView =
            std::any_of(commands.begin(), commands.end(), [&](const std::vector<std::string>& c) {
                return c.size() == 3 && c[0] == "move_mount" && c[2].ends_with("/home/bob/VM-bob");
            });
        std::cout << mounted.readLive.size() << " named and " << mounted.readLiveUnnamed
                  << " counted as read as they are, " << mounted.leftOut.size() << " named and "
                  << mounted.leftOutUnnamed << " counted as left out; VM-bob "
                  << (inTheView ? "in the view" : "not in the view") << "\n";
        EXPECT_TRUE(inTheView || named(mounted.leftOut));
        EXPECT_FALSE(inTheView && named(mounted.leftOut));
        EXPECT_EQ(mounted.readLive.size() + mounted.readLiveUnnamed + mounted.leftOut.size() +
                      mounted.leftOutUnnamed,
                  4101u - 63u);
        client.unmount(mounted.folder);
    } catch (const SnapshotHelperClient::Failure& failure) {
        ADD_FAILURE() << failure.sentence();
    }
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

TEST(HelperServer, AnIdleHelperEndsOnlyOnceItHoldsNoMount) {
    ScratchPlaces places;
    ServerOptions options;
    options.idle = 300ms;
    {
        TestServer idle(places, options);
        EXPECT_TRUE(idle.endsWithin(2min));
    }
    TestServer server(places, options);
    auto client = testing::client(places);
    const auto mounted = client.mountFreshSnapshot();
    // Held, it stays for as long as the mount is, whatever the wait.
    EXPECT_FALSE(server.endsWithin(1s));
    client.unmount(mounted.folder);
    EXPECT_TRUE(server.endsWithin(2min));
    EXPECT_THAT(loggedLines(places).back(), StartsWith("Ended after 0 s without a request"));
}

// A request that arrives as the idle time ends is answered: the helper ends only with
// no one waiting, so a caller whose connection was taken into the queue hears a reply,
// and one that comes once it has ended finds no one listening rather than a queue that
// nobody reads.
TEST(HelperServer, ARequestArrivingAsTheIdleTimeEndsIsAnswered) {
    ScratchPlaces places;
    ServerOptions options;
    options.idle = 200ms;
    // Found idle, it is slow to end, so the request comes in between for sure.
    options.pauseBeforeEnding = 2s;
    TestServer server(places, options);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ask(places.socket, Request::version()), (Reply{std::nullopt, std::nullopt, "4", {}}));
    EXPECT_TRUE(server.endsWithin(2min));
    EXPECT_THROW(HelperSocket::connect(places.socket), HelperConnectionError);
}

TEST(HelperServer, AMountWhoseCallerLeftBeforeTheReplyIsGivenBack) {
    ScratchPlaces places;
    TestServer server(places);
    {
        const HelperSocket connection = HelperSocket::connect(places.socket);
        connection.sendFrame(SnapshotHelperProtocol::encode(Request::mount(validName)));
        // The caller will read nothing more, so the reply cannot reach it.
        ::shutdown(connection.fd(), SHUT_RD);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto givenBack = [&] {
            const auto lines = loggedLines(places);
            return !lines.empty() && lines.back().starts_with("Unmounted and deleted");
        };
        while (!givenBack() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    const auto commands = recordedCommands(places);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[2][0], "umount2");
    EXPECT_EQ(commands[3][0], "BTRFS_IOC_SNAP_DESTROY");
    EXPECT_EQ(namesIn(places.userFolder(::geteuid())), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    // The helper's own clean-up, logged as such: no request of the user's is named.
    const auto lines = loggedLines(places);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), ::testing::HasSubstr(", as its reply could not be given"));
    EXPECT_THAT(lines.back(), ::testing::Not(::testing::HasSubstr("asked by")));
    for (const std::string& line : lines)
        EXPECT_THAT(line, ::testing::Not(StartsWith("Refused")));
}

// The parts below need a second and third user, which only root can act as.
constexpr uid_t otherID = ordinaryID - 1;

std::optional<Reply> askAs(uid_t user, const ScratchPlaces& places, const Request& request) {
    return asUser(user, {}, [&] { return ask(places.socket, request); });
}

TEST(HelperServer, ASnapshotBelongsToTheUserWhoAskedForIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    ScratchPlaces places;
    ServerOptions options;
    options.allowedUsers = {0, ordinaryID, otherID};
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    const auto mounted = askAs(ordinaryID, places, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder);
    const std::string folder = *mounted->folder;
    EXPECT_THAT(folder, StartsWith(places.userFolder(ordinaryID) + "/"));
    // Only the user who asked can reach it; others cannot, whatever groups they are in.
    EXPECT_TRUE(canList(ordinaryID, folder));
    EXPECT_FALSE(canList(otherID, folder));
    EXPECT_FALSE(canList(otherID, folder, {0, ordinaryID}));
    EXPECT_FALSE(canList(otherID, places.userFolder(ordinaryID)));

    // Another member cannot give it back, not even by naming its UUID in their own
    // folder (where they hold a mount of their own), and the log names the owner.
    ASSERT_TRUE(askAs(otherID, places, Request::mount(validName)));
    const std::string id = folder.substr(folder.rfind('/') + 1);
    const std::size_t commands = recordedCommands(places).size();
    for (const std::string& path : {folder, places.userFolder(otherID) + "/" + id}) {
        const std::size_t logged = loggedLines(places).size();
        EXPECT_EQ(askAs(otherID, places, Request::unmount(path)), refused(notAFolder)) << path;
        EXPECT_EQ(linesLoggedSince(places, logged, "Refused user " + std::to_string(otherID)), 1u);
    }
    // Nor can anyone through a folder whose record names another owner.
    EXPECT_EQ(recordedCommands(places).size(), commands);
    EXPECT_EQ(namesIn(places.userFolder(ordinaryID)), std::vector<std::string>{id});
    EXPECT_EQ(namesIn(places.store + "/" + id), (std::vector<std::string>{"0", "record.json"}));
    // Root can, and the log names the owner and root as the one who asked.
    const std::size_t logged = loggedLines(places).size();
    EXPECT_EQ(ask(places.socket, Request::unmount(folder)), Reply{});
    EXPECT_EQ(namesIn(places.userFolder(ordinaryID)), std::vector<std::string>{});
    EXPECT_EQ(linesLoggedSince(places, logged,
                               "of user " + std::to_string(ordinaryID) + " (held by process "),
              1u);
    EXPECT_THAT(loggedLines(places).back(), ::testing::HasSubstr("asked by user 0"));
}

// A member's mount holds only what they could reach and reads nothing of another
// account's as it is: another's subvolume whose snapshot fails is left out and named
// with what lies in it, one in a home closed to them is neither snapshotted nor named.
// Root's mount holds them all.
TEST(HelperServer, AMembersMountReadsNothingOfAnothersAsItIsAndNamesNothingClosedToThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ScratchPlaces places;
    ServerOptions options;
    options.allowedUsers = {0, ordinaryID};
    setNested(places,
              {"home", "home/ada/work", "home/ada/work/inner", "home/cy/papers", "home/me/mine"});
    std::ofstream(places.log + ".standing")
        << R"({"home":{"owner":0},"home/ada/work":{"owner":1234},)"
        << R"("home/ada/work/inner":{"owner":1234},)"
        << R"("home/cy/papers":{"owner":1235,"reachable":false,"othersOnTheWay":true}})";
    const std::string work = places.volume + "/home/ada/work";
    const std::string papers = places.volume + "/home/cy/papers";
    const std::string mine = places.volume + "/home/me/mine";
    for (const std::string& source : {work, mine})
        scriptReply(places, "BTRFS_IOC_SNAP_CREATE_V2 " + source,
                    "No snapshot of " + source + " could be made (Operation not permitted).");
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    const auto mounted = askAs(ordinaryID, places, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder);
    EXPECT_EQ(mounted->leftOut, std::vector<std::string>{work});
    EXPECT_EQ(mounted->live, std::vector<std::string>{mine});  // the member's own
    std::vector<std::string> attached;
    for (const auto& command : recordedCommands(places)) {
        EXPECT_THAT(command[1], ::testing::Not(::testing::HasSubstr("papers")));
        if (command[0] == "move_mount") attached.push_back(command[1]);
    }
    EXPECT_THAT(attached, ::testing::Not(::testing::Contains(work)));
    EXPECT_THAT(attached, ::testing::Not(::testing::Contains(::testing::HasSubstr("inner"))));
    for (const auto& line : loggedLines(places))
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("papers")));

    const std::size_t before = recordedCommands(places).size();
    const auto rootsMount = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(rootsMount && rootsMount->folder);
    EXPECT_EQ(rootsMount->leftOut, std::vector<std::string>{});
    EXPECT_EQ(rootsMount->live, (std::vector<std::string>{work, mine}));
    const auto commands = recordedCommands(places);
    EXPECT_TRUE(std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end(),
                            [&](const auto& command) {
                                return command[0] == "move_mount" &&
                                       command[2].ends_with("/home/cy/papers");
                            }));
    EXPECT_EQ(askAs(ordinaryID, places, Request::unmount(*mounted->folder)), Reply{});
    EXPECT_EQ(ask(places.socket, Request::unmount(*rootsMount->folder)), Reply{});
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

// A place whose standing cannot be told (a folder's access list that could not be
// read) is neither shown to a member nor named to her on a guess from the mode: her
// mount fails with the sentence that says why, and leaves nothing behind. Root's, which
// needs no judgement, holds it.
TEST(HelperServer, AMembersMountWhoseStandingCannotBeToldFailsWithASentence) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ScratchPlaces places;
    ServerOptions options;
    options.allowedUsers = {0, ordinaryID};
    setNested(places, {"home/ada/work", "home/me/mine"});
    const std::string why =
        "The access list of /home/ada could not be read (Input/output "
        "error), so what this user may read there cannot be told.";
    std::ofstream(places.log + ".standing")
        << R"({"home/ada/work":{"owner":1234,"unjudged":")" << why << R"("}})";
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    const auto mounted = askAs(ordinaryID, places, Request::mount(validName));
    ASSERT_TRUE(mounted);
    EXPECT_FALSE(mounted->folder);
    EXPECT_EQ(mounted->error, why);
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
    EXPECT_EQ(namesIn(places.userFolder(ordinaryID)), std::vector<std::string>{});
    const auto rootsMount = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(rootsMount && rootsMount->folder);
    EXPECT_EQ(ask(places.socket, Request::unmount(*rootsMount->folder)), Reply{});
}

TEST(HelperServer, TheMountsOfAKilledClientAreGivenBackAtItsUsersNextMount) {
    ScratchPlaces places;
    TestServer server(places);
    // A client that mounts as many as it may and is then killed, holding them.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        char held = 0;
        for (std::size_t i = 0; i < Helper::maximumSnapshotsPerUser; ++i) {
            const auto reply = ask(places.socket, Request::mount(validName));
            if (reply && reply->folder) ++held;
        }
        if (::write(ends[1], &held, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ends[1]);
    char held = 0;
    ASSERT_EQ(::read(ends[0], &held, 1), 1);
    ::close(ends[0]);
    EXPECT_EQ(static_cast<std::size_t>(held), Helper::maximumSnapshotsPerUser);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // The same user mounts again at once, and what the dead client held is gone.
    const auto mounted = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder) << (mounted && mounted->error ? *mounted->error : "");
    EXPECT_EQ(namesIn(places.userFolder(::geteuid()))->size(), 1u);
    EXPECT_EQ(namesIn(places.store)->size(), 1u);
    const auto lines = loggedLines(places);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.find("(held by process " + std::to_string(child) +
                                                 "): its holder is gone") != std::string::npos;
                            }),
              static_cast<long>(Helper::maximumSnapshotsPerUser));
}

TEST(HelperServer, AMountHeldTooLongIsGivenBack) {
    ScratchPlaces places;
    ServerOptions options;
    options.holdLimit = 0;
    TestServer server(places, options);
    const auto first = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(first && first->folder);
    const auto second = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(second && second->folder);
    EXPECT_EQ(namesIn(places.userFolder(::geteuid())),
              std::vector<std::string>{second->folder->substr(second->folder->rfind('/') + 1)});
    EXPECT_THAT(loggedLines(places),
                ::testing::Contains(::testing::HasSubstr("held longer than the helper allows")));
}

TEST(HelperServer, ARequestOfAnotherVersionIsAnsweredWithASentence) {
    ScratchPlaces places;
    TestServer server(places);
    // What the application of the first version sends.
    const auto reply =
        sendRaw(places.socket, R"({"method":"mountWithSnapshot:reply:","snapshot":"x"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(SnapshotHelperProtocol::decodeReply(*reply),
              refused(SnapshotHelperProtocol::versionMismatch(SnapshotHelper::version, "1")));
    EXPECT_EQ(recordedCommands(places), Commands{});
}

TEST(HelperServer, SilentConnectionsOfOneUserDelayNoOtherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ScratchPlaces places;
    ServerOptions options;
    options.allowedUsers = {::geteuid(), ordinaryID};
    options.requestTimeLimit = std::chrono::hours(1);
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);

    std::vector<HelperSocket> silent = asUser(ordinaryID, {}, [&] {
        std::vector<HelperSocket> made;
        for (int i = 0; i < 20; ++i)
            made.push_back(HelperSocket::connect(places.socket));
        return made;
    });
    EXPECT_TRUE(ask(places.socket, Request::version()));
    // All but the allowed few were refused, each closed unanswered once its line (if
    // any) was written; the burst wrote a few lines only. Counted once every refused
    // connection is closed, however long the helper took to judge them: bounded only
    // against a hang.
    const auto closedOnes = [&] {
        std::size_t closed = 0;
        for (const HelperSocket& connection : silent)
            closed += connection.isClosedByPeer();
        return closed;
    };
    const std::size_t refusedOnes = silent.size() - HelperServer::maximumConnectionsPerUser;
    const auto hangBound = std::chrono::steady_clock::now() + 120s;
    while (closedOnes() < refusedOnes && std::chrono::steady_clock::now() < hangBound)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(closedOnes(), refusedOnes);
    const std::string refused = "Refused user " + std::to_string(ordinaryID);
    const auto lines = loggedLines(places);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(refused); }),
              static_cast<long>(HelperServer::refusalLinesPerMinute));
}

// Eight members keeping two connections each open without a word hold no place in
// which requests are worked on: another member's mount takes no longer beside them,
// however long they may stay silent. With the helper's own limit, a silent connection
// is closed within seconds, and the log says why.
TEST(HelperServer, SilentConnectionsOfEightMembersHoldUpNoOtherMembersMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    constexpr uid_t firstSilent = 62000;
    ScratchPlaces places;
    ServerOptions options;
    options.allowedUsers = {::geteuid(), ordinaryID};
    for (uid_t member = firstSilent; member < firstSilent + 8; ++member)
        options.allowedUsers.push_back(member);
    options.requestTimeLimit = std::chrono::hours(1);
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    const auto timedMount = [&] {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = askAs(ordinaryID, places, Request::mount(validName));
        EXPECT_TRUE(reply && reply->folder) << (reply ? reply->error.value_or("") : "no reply");
        if (reply && reply->folder) {
            EXPECT_EQ(askAs(ordinaryID, places, Request::unmount(*reply->folder)), Reply{});
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const double alone = timedMount();
    std::vector<HelperSocket> silent;
    for (uid_t member = firstSilent; member < firstSilent + 8; ++member)
        for (auto& connection : asUser(member, {}, [&] {
                 std::vector<HelperSocket> made;
                 for (std::size_t i = 0; i < HelperServer::maximumConnectionsPerUser; ++i)
                     made.push_back(HelperSocket::connect(places.socket));
                 return made;
             }))
            silent.push_back(std::move(connection));
    // Each is admitted before the next is taken: the version's answer comes after them.
    ASSERT_TRUE(ask(places.socket, Request::version()));
    const double beside = timedMount();
    std::cout << "a member's mount took " << alone << " s alone and " << beside << " s beside "
              << silent.size() << " silent connections\n";
    EXPECT_LT(beside, alone + 2);
    const std::string over = "Refused user " + std::to_string(firstSilent);
    for (const auto& line : loggedLines(places))
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith(over)));

    ScratchPlaces ownLimit;
    TestServer quick(ownLimit);
    const auto started = std::chrono::steady_clock::now();
    const HelperSocket quiet = HelperSocket::connect(ownLimit.socket);
    pollfd closed{quiet.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 10'000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, HelperServer::requestTimeLimit + 2s);
    EXPECT_EQ(linesLoggedSince(ownLimit, 0, "it sent no request within 2 s"), 1u);
}

// A flood of connections from an account the helper does not serve costs a member
// little: each is refused by its credentials as it is taken, before anything is read,
// and taking them never waits on a mount, nor crowds out the member's own connection.
TEST(HelperServer, AFloodOfConnectionsFromAnOutsiderBarelySlowsAMembersMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ScratchPlaces places;
    TestServer server(places);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    // The member's mount and its give-back, start to end, in seconds.
    const auto timedMount = [&] {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = ask(places.socket, Request::mount(validName));
        EXPECT_TRUE(reply && reply->folder) << (reply ? reply->error.value_or("") : "no reply");
        if (reply && reply->folder) {
            EXPECT_EQ(ask(places.socket, Request::unmount(*reply->folder)), Reply{});
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const auto slowestOf = [&](int times) {
        double slowest = 0;
        for (int i = 0; i < times; ++i)
            slowest = std::max(slowest, timedMount());
        return slowest;
    };
    const double alone = slowestOf(3);

    std::atomic<bool> flooding = true;
    std::atomic<std::size_t> made = 0;
    std::vector<std::thread> outsiders;
    for (int i = 0; i < 32; ++i)
        outsiders.emplace_back([&] {
            asUser(ordinaryID, {}, [&] {
                while (flooding) {
                    try {
                        // Silent, and kept until the helper closes it.
                        const HelperSocket connection = HelperSocket::connect(places.socket);
                        ++made;
                        pollfd closed{connection.fd(), POLLIN, 0};
                        ::poll(&closed, 1, 5000);
                    } catch (const HelperConnectionError&) {
                    }
                }
                return 0;
            });
        });
    // Under way: each thread's connection closed by the helper and made again (the
    // helper keeps a refused one a while first, so the flood makes a few a second).
    // Bounded against a hang only.
    const auto hangBound = std::chrono::steady_clock::now() + 120s;
    while (made < 64 && std::chrono::steady_clock::now() < hangBound)
        std::this_thread::sleep_for(10ms);
    const double flooded = slowestOf(3);
    flooding = false;
    for (auto& outsider : outsiders)
        outsider.join();
    std::cout << "a member's mount took at most " << alone << " s alone and " << flooded
              << " s beside " << made << " connections of an outsider\n";
    EXPECT_GE(made.load(), 64u);
    EXPECT_LT(flooded, alone + 3);
}

// Outsiders' connections queued before a member's, each slow to refuse (as on a busy
// machine), hold her up no longer than a second beside her time alone: every waiting
// connection is taken at once and judged by its credentials, and the members' are
// answered while the outsiders' are refused one by one on a thread of their own.
TEST(HelperServer, OutsidersQueuedAheadAndSlowToRefuseHoldUpNoMember) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ScratchPlaces places;
    ServerOptions options;
    options.pauseAtRefusal = 50ms;
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    const auto timedVersion = [&] {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(ask(places.socket, Request::version()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const double alone = timedVersion();
    for (int round = 0; round < 3; ++round) {
        // Forty at once, each refused only after 50 ms: in the queue's order, 2 s.
        std::vector<HelperSocket> queued = asUser(ordinaryID, {}, [&] {
            std::vector<HelperSocket> made;
            for (int i = 0; i < 40; ++i)
                made.push_back(HelperSocket::connect(places.socket));
            return made;
        });
        const double beside = timedVersion();
        std::cout << "a member was answered in " << alone << " s alone and " << beside
                  << " s behind 40 outsiders slow to refuse\n";
        EXPECT_LT(beside, alone + 1.0);
        for (HelperSocket& connection : queued) {
            pollfd closed{connection.fd(), POLLIN, 0};
            EXPECT_EQ(::poll(&closed, 1, 10'000), 1);
        }
    }
}

// Fifty members asking at once each get their own view, within seconds of each other:
// none is turned away for the others, nor waits for their mounts.
TEST(HelperServer, FiftyMembersAskingAtOnceEachGetTheirOwnView) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    constexpr int members = 50;
    constexpr uid_t first = 61000;
    ScratchPlaces places;
    ServerOptions options;
    for (int i = 0; i < members; ++i)
        options.allowedUsers.push_back(first + static_cast<uid_t>(i));
    TestServer server(places, options);
    ASSERT_EQ(::chmod(places.socket.c_str(), 0666), 0);
    struct Asked {
        std::optional<Reply> reply;
        double seconds = 0;
    };
    std::vector<Asked> asked(members);
    std::vector<std::thread> askers;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < members; ++i)
        askers.emplace_back([&, i] {
            asked[static_cast<std::size_t>(i)].reply =
                askAs(first + static_cast<uid_t>(i), places, Request::mount(validName));
            asked[static_cast<std::size_t>(i)].seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        });
    for (auto& asker : askers)
        asker.join();
    double slowest = 0;
    for (int i = 0; i < members; ++i) {
        const Asked& one = asked[static_cast<std::size_t>(i)];
        const uid_t member = first + static_cast<uid_t>(i);
        ASSERT_TRUE(one.reply && one.reply->folder)
            << "member " << i << ": " << (one.reply ? one.reply->error.value_or("") : "no reply");
        EXPECT_THAT(*one.reply->folder, StartsWith(places.userFolder(member) + "/"));
        slowest = std::max(slowest, one.seconds);
    }
    std::cout << members << " members each had their view within " << slowest << " s\n";
    EXPECT_LT(slowest, 20.0);
    for (int i = 0; i < members; ++i)
        EXPECT_EQ(askAs(first + static_cast<uid_t>(i), places,
                        Request::unmount(*asked[static_cast<std::size_t>(i)].reply->folder)),
                  Reply{});
    EXPECT_EQ(namesIn(places.store), std::vector<std::string>{});
}

TEST(HelperProgram, StartedAsAnOrdinaryUserItSaysSoAndEnds) {
    // The build folder may be closed to other users (a clone in a private scratch
    // folder), so the ordinary user runs a copy from a folder open to everyone.
    std::string folder =
        (std::filesystem::temp_directory_path() / "tandrel-helper-program-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string program = folder + "/TandrelHelper";
    std::filesystem::copy_file(TANDREL_HELPER_PROGRAM, program);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(ends[1], 2);
        if (::geteuid() == 0 && (::setgid(ordinaryID) != 0 || ::setuid(ordinaryID) != 0))
            ::_exit(97);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(98);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, "TandrelHelper runs only as the installed helper.\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tandrel::helperServerTests
