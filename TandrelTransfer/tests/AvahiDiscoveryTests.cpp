// The real discovery service: a receiving computer advertised through avahi-daemon is
// found by its name, resolved and paired with. The test runs itself again inside a
// private network namespace that has only the loopback interface (with multicast on),
// with its own system bus and avahi-daemon, both started here and stopped afterwards,
// so nothing reaches a real network. Where no namespace can be made it is skipped.

#include "TandrelTransfer/AvahiDiscovery.hpp"
#include "TandrelTransfer/tests/TestBytes.hpp"
#include "TandrelTransfer/tests/TransferFixture.hpp"
#include "platform/process/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Both daemons are given this environment, which by then holds the private bus address set with
// setenv.
extern char** environ;

namespace tandrel::avahiDiscoveryTests {
namespace {

using namespace std::chrono_literals;
using testing::counting;
using Kind = PairingDesk::Device::Kind;

const std::string insideFlag = "--tandrel-namespace-folder=";

// The folder the outer run handed in, when this process is the run inside the namespace.
std::optional<std::string> insideFolder() {
    // The arguments lie here one after another, each ended by a zero byte, so the flag can be read
    // without main's argv.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(file, argument, '\0')) {
        if (argument.rfind(insideFlag, 0) == 0) return argument.substr(insideFlag.size());
    }
    return std::nullopt;
}

// A daemon running for the length of the test; stopped when it goes.
class Daemon {
public:
    // The first argument must be the program's full path, since posix_spawn does not search PATH.
    // The pointers in argv borrow from arguments, which outlives the call.
    Daemon(const std::vector<std::string>& arguments, const std::string& log) {
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened for appending because both daemons share one log; standard error then follows
        // standard output into it.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Asks with SIGTERM, then polls up to 50 times, 100 ms apart, so about 5 s, before turning to
    // SIGKILL. The waitpid calls also reap the child.
    ~Daemon() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        // 0 means still running. A child already reaped gives -1 here, so its number, perhaps
        // reused by then, is not signalled.
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    // Stays -1 unless the spawn worked. The destructor returns early on it, because kill takes -1
    // to mean every process it may signal.
    pid_t pid_ = -1;
};

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

TEST(AvahiDiscovery, FindsAndPairsWithAComputerInAPrivateNetwork) {
    if (insideFolder()) GTEST_SKIP() << "this is the run inside the namespace";
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private network namespace with its own avahi-daemon needs the "
                        "superuser here";
    for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon"})
        if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    // Even the superuser may be refused a namespace, as in some containers, so a harmless command
    // tries it first and a refusal skips the test instead of failing it.
    const auto probe = ChildProcess::run({"/usr/bin/unshare", "--net", "--mount", "/bin/true"}, 10s,
                                         ChildProcess::Capture::standardOutputAndError);
    if (!probe.succeeded())
        GTEST_SKIP() << "no private network namespace can be made here: " << probe.output;

    TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    // Resolved here because /proc/self/exe, handed on unresolved, would name unshare by the time
    // it is run.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto inside = ChildProcess::run(
        {"/usr/bin/unshare", "--net", "--mount", self,
         "--gtest_filter=AvahiDiscovery.InsideAPrivateNetwork", insideFlag + folder.path()},
        120s, ChildProcess::Capture::standardOutputAndError, 1 << 20);
    EXPECT_TRUE(inside.succeeded()) << inside.output;
    // A skipped test also exits with 0, so the output must show that one test really ran and
    // passed.
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
    EXPECT_EQ(inside.output.find("SKIPPED"), std::string::npos) << inside.output;
}

TEST(AvahiDiscovery, InsideAPrivateNetwork) {
    const auto folder = insideFolder();
    if (!folder) GTEST_SKIP() << "runs only inside the namespace that the test above makes";

    // Only loopback, with multicast on; the daemon's run folder private to this namespace.
    ASSERT_TRUE(run("/usr/sbin/ip link set lo up && /usr/sbin/ip link set lo multicast on"));
    // The mount point must exist first. The tmpfs laid over it hides the files of a daemon running
    // outside the namespace.
    std::filesystem::create_directories("/run/avahi-daemon");
    ASSERT_EQ(::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755"), 0);

    const std::string bus = *folder + "/system_bus_socket";
    // The open policy lets the avahi daemon own its bus name and be called without the system's
    // own policy files.
    write(*folder + "/bus.conf",
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>system</type><listen>unix:path=" +
              bus +
              "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
              "</busconfig>\n");
    write(*folder + "/avahi.conf",
          "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
          "[wide-area]\nenable-wide-area=no\n"
          "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    const std::string log = *folder + "/daemons.log";
    Daemon dbus({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + *folder + "/bus.conf"},
                log);
    ASSERT_TRUE(dbus.started());
    // The socket file appears once the bus listens; up to 100 looks, 50 ms apart, give it about 5
    // s.
    for (int i = 0; i < 100 && !std::filesystem::exists(bus); ++i)
        std::this_thread::sleep_for(50ms);
    // Declared after dbus, so it is stopped first, while its bus still runs.
    Daemon avahi({"/usr/sbin/avahi-daemon", "--file=" + *folder + "/avahi.conf", "--no-drop-root",
                  "--no-chroot", "--no-rlimits", "--no-proc-title"},
                 log);
    ASSERT_TRUE(avahi.started());

    auto discovery = std::make_shared<AvahiDiscovery>();
    // The daemon answers once it has come up on the bus.
    bool answering = false;
    // browse throws while the daemon cannot answer, so it is tried up to 100 times with 100 ms
    // between: about 10 s, plus the time the calls take.
    for (int i = 0; i < 100 && !answering; ++i) {
        try {
            discovery->browse("_probe._tcp", [](auto) {});
            answering = true;
        } catch (const DiscoveryError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    std::ifstream daemonLog(log);
    ASSERT_TRUE(answering) << std::string(std::istreambuf_iterator<char>(daemonLog), {});

    TemporaryFolder storage;
    TransferServer::Options options;
    options.listenAddress = asio::ip::address_v4::loopback();
    options.discovery = discovery;
    // Each device gets a folder named by its id. storage is captured by reference, so it is
    // declared before the server and outlives it.
    TransferServer server({}, options, [&](const PairingDesk::Device& device) {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), storage / device.id(),
            std::nullopt, LocalFolderDestination::Preparation::preparing);
    });
    // The accented letter checks that a name outside ASCII survives both advertising and lookup.
    server.start("Namespace Mac \u00e9");
    server.offerPairing("ABCDEF", Date::repositoryNow());

    TransferClient client(discovery);
    const auto found = PairedMac::find("Namespace Mac \u00e9", client, 20s);
    ASSERT_TRUE(found) << "the advertised computer was not found";
    EXPECT_EQ(found->endpoint.type, TransferServer::serviceType);
    const auto paired = client.pair(*found, "ABCDEF", "Namespace Laptop", Kind::mac);
    const auto remote = TransferClient::destination(paired.link);
    // Writing 1000 bytes and reading them back shows that the paired link carries data both ways,
    // not just that pairing returned.
    auto writer = remote->openWrite(testing::repoPath({"hello"}));
    writer->write(counting(1000));
    writer->commit();
    EXPECT_EQ(remote->read(testing::repoPath({"hello"}), std::nullopt), counting(1000));
    paired.link->close();

    // Once it stops advertising it is no longer found.
    server.stop();
    // Gives the withdrawal time to spread before the last search, which must find nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(PairedMac::find("Namespace Mac \u00e9", client, 2s));
}

}  // namespace
}  // namespace tandrel::avahiDiscoveryTests
