#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/LocalSnapshotTool.hpp"
#include "helper-protocol/SnapshotHelperClient.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tandrel {

void PrintTo(const SnapshotHelperClient::Failure& failure, std::ostream* out) {
    *out << static_cast<int>(failure.kind()) << ": \"" << failure.reason() << "\"";
}

namespace {

using namespace std::chrono_literals;
using Failure = SnapshotHelperClient::Failure;
using Kind = Failure::Kind;
using Standing = SnapshotHelperClient::Standing;

const std::string snapshotName = "tandrel-2024-05-01-123456";
const LocalSnapshotTool::Outcome named{snapshotName, {}};

// A stand-in for the helper in this process: answers each connection as scripted (a
// reply hands over an open folder, the scratch one, as a mount's view, unless it is
// one without a view) and keeps the requests it read.
class FakeHelper {
public:
    // `replyAndHold` keeps the connection open after its reply, as a helper holding the
    // view does, until the fake goes.
    enum class Behaviour { reply, replyAndHold, replyWithoutView, close, silent };

    explicit FakeHelper(std::string path, Behaviour behaviour = Behaviour::reply,
                        std::string body = "{}")
        : listening_(HelperSocket::listen(path)), behaviour_(behaviour), body_(std::move(body)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHelper() {
        listening_.shutdown();
        {
            const std::lock_guard guard(lock_);
            for (const HelperSocket& held : held_)
                held.shutdown();
        }
        thread_.join();
    }
    std::vector<std::string> requests() const {
        const std::lock_guard guard(lock_);
        return requests_;
    }
    // The requests, once at least `count` have been read: a client that stopped waiting
    // for an answer may be back before this helper has read what it sent. Gives up
    // after a minute, which only a request never sent takes.
    std::vector<std::string> requestsOnceThere(std::size_t count) const {
        std::unique_lock guard(lock_);
        arrived_.wait_for(guard, 1min, [&] { return requests_.size() >= count; });
        return requests_;
    }

private:
    void serve() {
        while (auto connection = listening_.accept()) {
            if (behaviour_ == Behaviour::close) continue;
            std::string request;
            try {
                request = connection->receiveFrame(4096, std::chrono::steady_clock::now() + 1min);
            } catch (const HelperConnectionError&) {
                continue;
            }
            const std::lock_guard guard(lock_);
            requests_.push_back(request);
            arrived_.notify_all();
            if (behaviour_ == Behaviour::reply || behaviour_ == Behaviour::replyAndHold) {
                const FileDescriptor view(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                connection->sendFrame(body_, std::nullopt, view.get());
                if (behaviour_ == Behaviour::replyAndHold) held_.push_back(std::move(*connection));
            } else if (behaviour_ == Behaviour::replyWithoutView) {
                connection->sendFrame(body_);
            } else {
                held_.push_back(std::move(*connection));
            }
        }
    }

    HelperSocket listening_;
    Behaviour behaviour_;
    std::string body_;
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::vector<HelperSocket> held_;
    std::thread thread_;
};

SnapshotHelperClient::Setup setupFor(const std::string& socket,
                                     LocalSnapshotTool::Outcome toolResult = named) {
    SnapshotHelperClient::Setup setup;
    setup.socketPath = socket;
    setup.helperUserID = ::geteuid();
    // Limits that a helper answering at once never meets, however loaded the machine;
    // tests of a silent helper shorten them.
    setup.mountTimeLimit = 2min;
    setup.unmountTimeLimit = 2min;
    setup.snapshotTool = [toolResult] { return toolResult; };
    return setup;
}

Failure mountFailure(SnapshotHelperClient& client) {
    try {
        const std::string folder = client.mountFreshSnapshot().folder;
        ADD_FAILURE() << "mounted at " << folder;
    } catch (const Failure& failure) {
        return failure;
    }
    return Failure::helperRefused("<no failure>");
}

TEST(SnapshotHelperClient, FailureSentencesBeginWithTheirCaseAndEndWithTheReason) {
    const struct {
        Failure failure;
        std::string sentence;
    } cases[] = {
        {Failure::snapshotNotTaken("disk full"),
         "The system did not take a snapshot, so this backup read the computer as it is: disk "
         "full"},
        {Failure::helperRefused(""),
         "The snapshot helper refused to mount the snapshot, so this backup read the computer as "
         "it is: "},
        {Failure::helperCouldNotMount("/home/a could not be opened (Permission denied)."),
         "The snapshot helper could not mount the snapshot, so this backup read the computer as "
         "it is: /home/a could not be opened (Permission denied)."},
        {Failure::helperUnreachable("50% %@ gone"),
         "The snapshot helper did not answer, so this backup read the computer as it is: 50% %@ "
         "gone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.sentence(), c.sentence);
        EXPECT_STREQ(c.failure.what(), c.sentence.c_str());
    }
    EXPECT_EQ(Failure::helperRefused("a"), Failure::helperRefused("a"));
    EXPECT_NE(Failure::helperRefused("a"), Failure::helperUnreachable("a"));
    EXPECT_NE(Failure::helperRefused("a"), Failure::helperRefused("b"));
    EXPECT_NE(Failure::helperRefused("a"), Failure::helperCouldNotMount("a"));
}

TEST(SnapshotHelperClient, AVolumeWithoutSnapshotsStopsBeforeTheHelperIsAsked) {
    TemporaryFolder folder;
    FakeHelper helper(folder / "helper.sock", FakeHelper::Behaviour::reply, R"({"folder":"/f"})");
    for (const std::string reason : {"/ is on ext4, which keeps no snapshots.", ""}) {
        SnapshotHelperClient client(
            setupFor(folder / "helper.sock", LocalSnapshotTool::Outcome{std::nullopt, reason}));
        EXPECT_EQ(mountFailure(client), Failure::snapshotNotTaken(reason)) << reason;
    }
    EXPECT_TRUE(helper.requests().empty());
}

TEST(SnapshotHelperClient, AHelperOfAnotherVersionIsNamedAsSuch) {
    TemporaryFolder folder;
    const std::string socket = folder / "helper.sock";
    // A helper of the first version closes on a request it cannot read, and answers
    // the version request, whose form never changed.
    class OldHelper {
    public:
        explicit OldHelper(const std::string& path) : listening_(HelperSocket::listen(path)) {
            thread_ = std::thread([this] {
                while (auto connection = listening_.accept()) {
                    try {
                        const std::string body =
                            connection->receiveFrame(4096, std::chrono::steady_clock::now() + 1min);
                        if (body == R"({"method":"versionWithReply:"})")
                            connection->sendFrame(R"({"version":"1"})");
                    } catch (const HelperConnectionError&) {
                    }
                }
            });
        }
        ~OldHelper() {
            listening_.shutdown();
            thread_.join();
        }

    private:
        HelperSocket listening_;
        std::thread thread_;
    } helper(socket);
    SnapshotHelperClient client(setupFor(socket));
    EXPECT_EQ(mountFailure(client),
              Failure::helperRefused(SnapshotHelperProtocol::versionMismatch("1", "4")));
}

TEST(SnapshotHelperClient, WithoutAHelperSocketMountingSaysTheHelperDidNotAnswer) {
    TemporaryFolder folder;
    SnapshotHelperClient client(setupFor(folder / "missing.sock"));
    const Failure failure = mountFailure(client);
    EXPECT_EQ(failure.kind(), Kind::helperUnreachable);
    EXPECT_THAT(failure.sentence(),
                ::testing::StartsWith("The snapshot helper did not answer, so this backup read "
                                      "the computer as it is: "));
    EXPECT_THAT(failure.reason(), ::testing::HasSubstr("missing.sock"));
    client.unmount("/anything");  // never throws
}

// A helper whose queue of connections is full (it takes none, or others flood it) keeps
// no backup waiting past its time limit: connecting counts toward it, and the failure
// says why.
TEST(SnapshotHelperClient, AHelperThatTakesNoConnectionIsGivenUpOnInTime) {
    TemporaryFolder folder;
    const std::string socket = folder / "helper.sock";
    const HelperSocket listening = HelperSocket::listen(socket);
    // Its queue filled by connections it never takes.
    std::vector<HelperSocket> queued;
    for (int i = 0; i < 1000; ++i) {
        HelperSocket waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(waiting.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            break;
        queued.push_back(std::move(waiting));
    }
    ASSERT_LT(queued.size(), 1000u);
    auto setup = setupFor(socket);
    // The version it then asks, to tell another version's silence, is bounded too.
    setup.mountTimeLimit = setup.unmountTimeLimit = 400ms;
    SnapshotHelperClient client(setup);
    const auto started = std::chrono::steady_clock::now();
    const Failure failure = mountFailure(client);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(failure.kind(), Kind::helperUnreachable);
    EXPECT_THAT(failure.reason(), ::testing::HasSubstr("took no new connection in time"));
}

TEST(SnapshotHelperClient, MountRepliesBecomeAFolderOrTheHelpersReason) {
    TemporaryFolder folder;
    const std::string socket = folder / "helper.sock";
    const struct {
        FakeHelper::Behaviour behaviour;
        std::string body;
        std::optional<Failure> failure;  // none: mounted at "/mnt/F"
    } cases[] = {
        {FakeHelper::Behaviour::reply,
         R"({"folder":"/mnt/F","live":["/boot"],"leftOut":["/home/a/x"],"moreLeftOut":1})",
         std::nullopt},
        // Only a refusal is called one; anything else the helper could not do.
        {FakeHelper::Behaviour::reply, R"({})", Failure::helperCouldNotMount("no reason given")},
        {FakeHelper::Behaviour::reply, R"({"error":""})", Failure::helperCouldNotMount("")},
        {FakeHelper::Behaviour::reply, R"({"error":"busy"})", Failure::helperCouldNotMount("busy")},
        {FakeHelper::Behaviour::reply, R"({"error":"not yours","refused":true})",
         Failure::helperRefused("not yours")},
        {FakeHelper::Behaviour::reply, R"(not json)",
         Failure::helperUnreachable("the helper's answer could not be read")},
        // A folder with no view handed over shows nothing: never read as the snapshot.
        {FakeHelper::Behaviour::replyWithoutView, R"({"folder":"/mnt/F"})",
         Failure::helperCouldNotMount("the helper's answer held no snapshot to read")},
        // Closed unread: reset or closed, as the kernel reports it ("*": any reason).
        {FakeHelper::Behaviour::close, "", Failure::helperUnreachable("*")},
        {FakeHelper::Behaviour::silent, "",
         Failure::helperUnreachable("no answer came within 1 seconds")},
    };
    for (const auto& c : cases) {
        ::unlink(socket.c_str());
        FakeHelper helper(socket, c.behaviour, c.body);
        // Only the silent helper is about the time limit; the others answer at once, and a
        // short limit would turn a slow, loaded machine's late answer into a timeout.
        SnapshotHelperClient::Setup setup = setupFor(socket);
        if (c.behaviour == FakeHelper::Behaviour::silent)
            setup.mountTimeLimit = setup.unmountTimeLimit = 400ms;
        SnapshotHelperClient client(setup);
        if (c.failure && c.failure->reason() == "*") {
            EXPECT_EQ(mountFailure(client).kind(), c.failure->kind());
        } else if (c.failure) {
            EXPECT_EQ(mountFailure(client), *c.failure) << c.body;
        } else {
            const auto mounted = client.mountFreshSnapshot();
            EXPECT_EQ(mounted,
                      (SnapshotHelperClient::Mounted{"/mnt/F", {"/boot"}, 0, {"/home/a/x"}, 1}));
            // Read through the folder handed over, not at the folder named.
            ASSERT_TRUE(mounted.view && mounted.view->isOpen());
            EXPECT_EQ(mounted.readFrom(),
                      "/proc/self/fd/" + std::to_string(mounted.view->get()) + "/.");
            struct stat there {};
            struct stat handed {};
            ASSERT_EQ(::stat(mounted.readFrom().c_str(), &there), 0);
            ASSERT_EQ(::stat("/tmp", &handed), 0);
            EXPECT_EQ(there.st_ino, handed.st_ino);
        }
        if (c.behaviour == FakeHelper::Behaviour::replyWithoutView) {
            // And given back at once.
            const auto requests = helper.requestsOnceThere(2);
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1],
                      R"({"folder":"/mnt/F","method":"unmountWithFolder:reply:","version":"4"})");
        }
        if (c.behaviour == FakeHelper::Behaviour::reply) {
            const std::string mount = R"({"method":"mountWithSnapshot:reply:","snapshot":")" +
                                      snapshotName + R"(","version":"4"})";
            const auto requests = helper.requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.front(), mount);
        }
    }
}

// The client keeps a mount's connection beside its view: the view is held whole while
// the helper keeps its end open, and lost once it closes it, as a helper that stops or
// gives the mount back does (or one that closed it after its reply).
TEST(SnapshotHelperClient, AViewIsLostOnceTheHelperClosesItsMountsConnection) {
    TemporaryFolder folder;
    const std::string socket = folder / "helper.sock";
    for (const auto behaviour :
         {FakeHelper::Behaviour::replyAndHold, FakeHelper::Behaviour::reply}) {
        ::unlink(socket.c_str());
        std::optional<FakeHelper> helper(std::in_place, socket, behaviour,
                                         R"({"folder":"/mnt/F"})");
        SnapshotHelperClient client(setupFor(socket));
        const auto mounted = client.mountFreshSnapshot();
        if (behaviour == FakeHelper::Behaviour::replyAndHold) {
            EXPECT_FALSE(mounted.viewLost());
            EXPECT_NO_THROW(mounted.checkViewHeld());
        }
        helper.reset();
        EXPECT_TRUE(mounted.viewLost());
        EXPECT_THROW(mounted.checkViewHeld(), SnapshotHelperClient::ViewLost);
    }
}

TEST(SnapshotHelperClient, AHelperNotRunningAsTheHelperUserIsNeverAsked) {
    TemporaryFolder folder;
    FakeHelper helper(folder / "helper.sock", FakeHelper::Behaviour::reply,
                      R"({"folder":"/mnt/F"})");
    auto setup = setupFor(folder / "helper.sock");
    setup.helperUserID = ::geteuid() + 1;
    SnapshotHelperClient client(setup);
    const Failure failure = mountFailure(client);
    EXPECT_EQ(failure.kind(), Kind::helperUnreachable);
    EXPECT_THAT(failure.reason(), ::testing::HasSubstr("is not the installed helper"));
    client.unmount("/mnt/F");
    // The helper reads its connections in turn: by the time it has read a trusting
    // client's request, it would have read any the others sent before.
    SnapshotHelperClient(setupFor(folder / "helper.sock")).unmount("/mnt/G");
    EXPECT_EQ(helper.requestsOnceThere(1),
              std::vector<std::string>{
                  R"({"folder":"/mnt/G","method":"unmountWithFolder:reply:","version":"4"})"});
}

TEST(SnapshotHelperClient, UnmountAsksOnceAndNeverThrows) {
    TemporaryFolder folder;
    const std::string socket = folder / "helper.sock";
    for (const auto& [behaviour, body] : std::vector<std::pair<FakeHelper::Behaviour, std::string>>{
             {FakeHelper::Behaviour::reply, "{}"},
             {FakeHelper::Behaviour::reply,
              R"({"error":"That is not a folder this helper mounted."})"},
             {FakeHelper::Behaviour::reply, "[]"},
             {FakeHelper::Behaviour::silent, ""}}) {
        ::unlink(socket.c_str());
        FakeHelper helper(socket, behaviour, body);
        SnapshotHelperClient::Setup setup = setupFor(socket);
        if (behaviour == FakeHelper::Behaviour::silent) setup.unmountTimeLimit = 400ms;
        SnapshotHelperClient client(setup);
        EXPECT_NO_THROW(client.unmount("/mnt/F"));
        EXPECT_EQ(helper.requestsOnceThere(1),
                  std::vector<std::string>{
                      R"({"folder":"/mnt/F","method":"unmountWithFolder:reply:","version":"4"})"});
    }
}

class FakeService final : public HelperService {
public:
    explicit FakeService(Status status, std::optional<Status> afterApproval = std::nullopt)
        : status_(status), afterApproval_(afterApproval) {}
    Status status() const override { return status_; }
    void registerService() override { ++registered; }
    void openApproval() override {
        ++approvals;
        if (afterApproval_) status_ = *afterApproval_;
    }
    int registered = 0;
    int approvals = 0;

private:
    Status status_;
    std::optional<Status> afterApproval_;
};

TEST(SnapshotHelperClient, InstallAsksForApprovalOnlyWhileItIsPending) {
    using Status = HelperService::Status;
    const struct {
        Status before;
        std::optional<Status> afterApproval;
        Standing standing;
        Standing installed;
        int approvals;
    } cases[] = {
        {Status::notRegistered, std::nullopt, Standing::notInstalled, Standing::notInstalled, 0},
        {Status::requiresApproval, std::nullopt, Standing::needsApproval, Standing::needsApproval,
         1},
        {Status::requiresApproval, Status::enabled, Standing::needsApproval, Standing::ready, 1},
        {Status::enabled, std::nullopt, Standing::ready, Standing::ready, 0},
    };
    for (const auto& c : cases) {
        auto service = std::make_shared<FakeService>(c.before, c.afterApproval);
        SnapshotHelperClient::Setup setup;
        setup.service = service;
        SnapshotHelperClient client(setup);
        EXPECT_EQ(client.standing(), c.standing);
        EXPECT_EQ(service->approvals, 0);
        EXPECT_EQ(client.install(), c.installed);
        EXPECT_EQ(service->registered, 1);
        EXPECT_EQ(service->approvals, c.approvals);
    }
}

TEST(SystemdHelperService, StatusFollowsTheInstalledUnitAndTheListeningSocket) {
    TemporaryFolder folder;
    const std::string units = folder / "units";
    ::mkdir(units.c_str(), 0755);
    SystemdHelperService service({folder / "helper.sock", {folder / "none", units}});
    EXPECT_EQ(service.status(), HelperService::Status::notRegistered);
    std::ofstream(units + "/tandrel-helper.socket") << "[Socket]\n";
    EXPECT_EQ(service.status(), HelperService::Status::requiresApproval);
    const HelperSocket listening = HelperSocket::listen(folder / "helper.sock");
    EXPECT_EQ(service.status(), HelperService::Status::enabled);
}

}  // namespace
}  // namespace tandrel

namespace tandrel {
namespace {

TEST(LocalSnapshotTool, VolumesWithoutSnapshotsAreNamedInTheReason) {
    const FixedClock clock(Date::fromUnixTime(1714566896));
    const auto proc = LocalSnapshotTool::nameSnapshot("/proc", clock);
    EXPECT_FALSE(proc.name);
    EXPECT_EQ(proc.reason,
              "/proc is on an unknown file system, which keeps no snapshots; only btrfs volumes "
              "are read from a snapshot.");
    const auto missing = LocalSnapshotTool::nameSnapshot("/nonexistent/volume", clock);
    EXPECT_FALSE(missing.name);
    EXPECT_EQ(missing.reason, "/nonexistent/volume could not be examined.");
    // What the client makes of it: the backup reads the live volume, and says why.
    SnapshotHelperClient::Setup setup;
    setup.socketPath = "/nonexistent/helper.sock";
    setup.snapshotTool = [&] { return LocalSnapshotTool::nameSnapshot("/proc", clock); };
    try {
        SnapshotHelperClient(setup).mountFreshSnapshot();
        ADD_FAILURE();
    } catch (const SnapshotHelperClient::Failure& failure) {
        EXPECT_EQ(failure, SnapshotHelperClient::Failure::snapshotNotTaken(proc.reason));
    }
}

}  // namespace
}  // namespace tandrel
