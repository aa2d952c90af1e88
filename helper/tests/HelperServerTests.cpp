// The helper's test entry as a child process on a scratch socket, with a runner that
// records commands instead of running them.

#include "core/model/SnapshotMount.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper/Helper.hpp"
#include "helper/tests/HelperTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tandrel::helperServerTests {
namespace {

using namespace std::chrono_literals;
using namespace tandrel::testing;
using Request = SnapshotHelperProtocol::Request;
using Reply = SnapshotHelperProtocol::Reply;
using Commands = std::vector<std::vector<std::string>>;
using ::testing::StartsWith;

const std::string validName = "com.apple.TimeMachine.2024-05-01-123456.local";
const std::string notASnapshot(Helper::notASnapshotText);
const std::string notAFolder(Helper::notAFolderText);
const std::string noFolder(Helper::noFolderText);

Reply failed(const std::string& text) {
    return Reply{std::nullopt, text, std::nullopt};
}

TEST(HelperServer, MountsAndUnmountsThroughTheCommandTable) {
    ScratchPlaces places;
    TestServer server(places);
    auto client = testing::client(places);

    EXPECT_EQ(ask(places.socket, Request::version()), (Reply{std::nullopt, std::nullopt, "1"}));

    const std::string folder = client.mountFreshSnapshot();
    ASSERT_THAT(folder, StartsWith(places.mountRoot + "/"));
    const std::string id = folder.substr(places.mountRoot.size() + 1);
    EXPECT_TRUE(SnapshotMount::isMountFolder(std::string(SnapshotMount::mountRoot) + "/" + id));
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(places.mountRoot.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(places.store.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    const std::string snapshot = places.store + "/" + id;
    EXPECT_EQ(recordedCommands(places),
              (Commands{{"/usr/bin/btrfs", "subvolume", "snapshot", "-r", places.volume, snapshot},
                        {"/usr/bin/mount", "--bind", "-o", "ro,nosuid,nodev", snapshot, folder}}));

    client.unmount(folder);
    EXPECT_EQ(namesIn(places.mountRoot), std::vector<std::string>{});
    EXPECT_EQ(recordedCommands(places).size(), 4u);
    EXPECT_EQ(recordedCommands(places)[2], (std::vector<std::string>{"/usr/bin/umount", folder}));
    EXPECT_EQ(recordedCommands(places)[3],
              (std::vector<std::string>{"/usr/bin/btrfs", "subvolume", "delete", snapshot}));
}

TEST(HelperServer, OnlyExactSnapshotNamesAreMounted) {
    ScratchPlaces places;
    TestServer server(places);
    for (const std::string name : {
             "com.apple.timemachine.2024-05-01-123456.local",
             "com.apple.TimeMachine.2024-05-01-123456.local.extra",
             "com.apple.TimeMachine.2024-05-01-123456.local\n",
             "com.apple.TimeMachine.2024-05-01-1234567.local",
             "com.apple.TimeMachine.2024-05-01-12345.local",
             "com.apple.TimeMachine.2024-05-01-12345\xD9\xA6.local",
             "com.apple.TimeMachine.2024-05-01/123456.local",
             "../com.apple.TimeMachine.2024-05-01-123456.local",
             "",
         }) {
        EXPECT_EQ(ask(places.socket, Request::mount(name)), failed(notASnapshot)) << name;
    }
    EXPECT_FALSE(namesIn(places.mountRoot));  // not even the root was made
    EXPECT_EQ(recordedCommands(places), Commands{});
}

TEST(HelperServer, OnlyItsOwnMountFoldersAreUnmounted) {
    ScratchPlaces places;
    TestServer server(places);
    ASSERT_TRUE(ask(places.socket, Request::mount(validName)));
    const auto made = namesIn(places.mountRoot);
    ASSERT_TRUE(made && made->size() == 1);
    const std::string folder = places.mountRoot + "/" + made->front();
    std::string lower = made->front();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t before = recordedCommands(places).size();

    for (const std::string& path : std::vector<std::string>{
             places.mountRoot + "/" + lower,
             folder + "/",
             folder + "/inner",
             places.mountRoot,
             places.mountRoot + "/",
             places.mountRoot + "/../" + made->front(),
             std::string(SnapshotMount::mountRoot) + "/" + made->front(),
             "/etc",
             places.volume,
         }) {
        EXPECT_EQ(ask(places.socket, Request::unmount(path)), failed(notAFolder)) << path;
    }
    EXPECT_EQ(recordedCommands(places).size(), before);
    EXPECT_EQ(namesIn(places.mountRoot), made);
}

TEST(HelperServer, ToolFailuresBecomeRepliesAndFailedMountsLeaveNothing) {
    ScratchPlaces places;
    TestServer server(places);
    const struct {
        std::string program;
        std::string text;
        std::size_t commands;  // run for the request, an undo included
    } cases[] = {
        {"/usr/bin/btrfs", "ERROR: not a btrfs filesystem", 1},
        {"/usr/bin/mount", "mount: permission denied", 3},
        {"/usr/bin/mount", "", 3},  // failed without a word: an empty reply text, not none
    };
    for (const auto& c : cases) {
        scriptReply(places, c.program, c.text);
        const std::size_t before = recordedCommands(places).size();
        EXPECT_EQ(ask(places.socket, Request::mount(validName)), failed(c.text));
        const auto commands = recordedCommands(places);
        ASSERT_EQ(commands.size(), before + c.commands);
        if (c.commands == 3) {
            EXPECT_THAT(commands.back(), ::testing::ElementsAre("/usr/bin/btrfs", "subvolume",
                                                                "delete", ::testing::_));
        }
        EXPECT_EQ(namesIn(places.mountRoot), std::vector<std::string>{});
        scriptReply(places, c.program, std::nullopt);
    }

    const auto mounted = ask(places.socket, Request::mount(validName));
    ASSERT_TRUE(mounted && mounted->folder);
    scriptReply(places, "/usr/bin/umount", "umount: target is busy.");
    EXPECT_EQ(ask(places.socket, Request::unmount(*mounted->folder)),
              failed("umount: target is busy."));
    struct stat status {};
    EXPECT_EQ(::lstat(mounted->folder->c_str(), &status), 0);  // the folder stays
    scriptReply(places, "/usr/bin/umount", std::nullopt);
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
    const std::string name = mounted->folder->substr(places.mountRoot.size() + 1);
    // Swap the mount root's parent for a link to a look-alike holding a folder of the
    // same name, which must survive.
    const std::string lookAlike = places.folder / "lookalike";
    ::mkdir(lookAlike.c_str(), 0755);
    ::mkdir((lookAlike + "/snapshots").c_str(), 0755);
    ::mkdir((lookAlike + "/snapshots/" + name).c_str(), 0755);
    ASSERT_EQ(::rename((places.top + "/run/helper").c_str(), (places.folder / "moved").c_str()), 0);
    ASSERT_EQ(::symlink(lookAlike.c_str(), (places.top + "/run/helper").c_str()), 0);
    const std::size_t before = recordedCommands(places).size();

    const auto reply = ask(places.socket, Request::unmount(*mounted->folder));
    ASSERT_TRUE(reply && reply->error);
    EXPECT_THAT(*reply->error, ::testing::HasSubstr("symbolic link"));
    EXPECT_EQ(recordedCommands(places).size(), before);
    EXPECT_EQ(namesIn(lookAlike + "/snapshots"), std::vector<std::string>{name});
}

TEST(HelperServer, CallersOutsideTheAllowListGetNoReply) {
    const gid_t otherGroup = ::getegid() + 1;
    const struct {
        ServerOptions options;
        bool answered;
    } cases[] = {
        {{true, {::geteuid()}, std::nullopt, std::nullopt}, true},
        {{true, {::geteuid() + 4242}, std::nullopt, std::nullopt}, false},
        {{true, {}, ::getegid(), std::nullopt}, true},
        {{true, {}, otherGroup, std::nullopt}, false},
        {{true, {}, std::nullopt, std::nullopt}, false},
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
        }
    }
}

TEST(HelperServer, RequestsOverFourKibibytesAreRefusedUnread) {
    ScratchPlaces places;
    TestServer server(places);
    // A request of exactly 4096 bytes is read and answered (its name is no snapshot's).
    std::string atLimit = SnapshotHelperProtocol::encode(Request::mount(""));
    atLimit.insert(atLimit.size() - 2, std::string(4096 - atLimit.size(), 'x'));
    ASSERT_EQ(atLimit.size(), 4096u);
    const auto answered = sendRaw(places.socket, atLimit);
    ASSERT_TRUE(answered);
    EXPECT_EQ(SnapshotHelperProtocol::decodeReply(*answered), failed(notASnapshot));

    std::string over = atLimit;
    over.insert(over.size() - 2, "x");
    EXPECT_FALSE(sendRaw(places.socket, over));
    // Malformed requests end the connection without a reply too; the helper stays up.
    EXPECT_FALSE(sendRaw(places.socket, R"({"method":"formatDisk:"})"));
    // A caller who connects and says nothing holds up no one else.
    const HelperSocket silent = HelperSocket::connect(places.socket);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(ask(places.socket, Request::version()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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
    std::vector<std::string> folders(6);
    std::vector<std::thread> callers;
    for (auto& folder : folders)
        callers.emplace_back(
            [&places, &folder] { folder = testing::client(places).mountFreshSnapshot(); });
    for (auto& caller : callers)
        caller.join();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
    EXPECT_EQ(namesIn(places.mountRoot)->size(), folders.size());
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
