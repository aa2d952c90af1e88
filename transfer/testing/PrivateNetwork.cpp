/*
 * Runs the test program a second time under unshare and, in that second run, starts a D-Bus system
 * bus and an avahi-daemon. The outer process calls whyNot() and runInside(), which passes a
 * scratch folder on the command line; the inner one recovers it with insideFolder() and gives it
 * to PrivateAvahi. That folder holds the bus socket, both configurations and the daemons' log.
 * When a step of the PrivateAvahi constructor fails it sets problem_ and returns early, so the
 * destructor still runs and stops whatever was started.
 */
#include "transfer/testing/PrivateNetwork.hpp"

#include "platform/testing/TemporaryFolder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tandrel::testing::PrivateNetwork {
namespace {

using namespace std::chrono_literals;

const std::string insideFlag = "--tandrel-namespace-folder=";

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A daemon with its output appended to `log`; -1 when it could not start.
pid_t spawnDaemon(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order, so stderr is copied from descriptor 1 only after that points at
    // the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopDaemon(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    // Allows about 5 seconds, 50 checks 100 ms apart, for the daemon to exit on SIGTERM.
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    // A daemon already reaped above gives -1 here, not 0, so SIGKILL does not go to a process id
    // that may have been reused.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

std::string contents(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

std::optional<std::string> whyNot() {
    if (::geteuid() != 0)
        return "a private network namespace with its own avahi-daemon needs the superuser here";
    for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon"})
        if (!std::filesystem::exists(tool)) return std::string(tool) + " is not installed";
    // Being the superuser is not enough, as a container may still forbid namespaces, so the
    // unshare options that runInside() uses are tried on a command that does nothing.
    const auto probe = ChildProcess::run({"/usr/bin/unshare", "--net", "--mount", "/bin/true"}, 10s,
                                         ChildProcess::Capture::standardOutputAndError);
    if (!probe.succeeded()) return "no private network namespace can be made here: " + probe.output;
    return std::nullopt;
}

ChildProcess::Result runInside(const std::string& testName) {
    TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    // Resolved here because, once unshare is running, /proc/self/exe would name unshare itself.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    return ChildProcess::run({"/usr/bin/unshare", "--net", "--mount", self,
                              "--gtest_filter=" + testName, insideFlag + folder.path()},
                             180s, ChildProcess::Capture::standardOutputAndError, 1 << 20);
}

std::optional<std::string> insideFolder() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    // Arguments in cmdline are separated by NUL bytes, so each getline yields one whole argument,
    // spaces included.
    while (std::getline(file, argument, '\0')) {
        if (argument.rfind(insideFlag, 0) == 0) return argument.substr(insideFlag.size());
    }
    return std::nullopt;
}

PrivateAvahi::PrivateAvahi(const std::string& folder) {
    // Only loopback, with multicast on; the daemon's run folder private to this namespace.
    if (std::system("/usr/sbin/ip link set lo up && /usr/sbin/ip link set lo multicast on") != 0) {
        problem_ = "the loopback interface could not be brought up";
        return;
    }
    // The mount point must exist first; the tmpfs then covers the machine's own run folder within
    // this mount namespace.
    std::filesystem::create_directories("/run/avahi-daemon");
    if (::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0) {
        problem_ = "no private run folder for avahi-daemon";
        return;
    }
    const std::string bus = folder + "/system_bus_socket";
    write(folder + "/bus.conf",
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>system</type><listen>unix:path=" +
              bus +
              "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
              "</busconfig>\n");
    write(folder + "/avahi.conf",
          "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
          "[wide-area]\nenable-wide-area=no\n"
          "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    const std::string log = folder + "/daemons.log";
    // Both daemons inherit the bus address set above. --nofork keeps dbus-daemon in the spawned
    // process, so the recorded pid is the one to stop.
    const pid_t dbus = spawnDaemon(
        {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + folder + "/bus.conf"}, log);
    if (dbus <= 0) {
        problem_ = "dbus-daemon did not start";
        return;
    }
    daemons_.push_back(dbus);
    // Bounded only against a daemon that never comes up: a loaded machine may take long.
    const auto giveUp = std::chrono::steady_clock::now() + 2min;
    // avahi-daemon needs the bus when it starts, so the socket is awaited first. Both waits share
    // giveUp: if the bus takes 30 s, 90 s remain for avahi-daemon to answer.
    while (!std::filesystem::exists(bus) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(50ms);
    const pid_t avahi =
        spawnDaemon({"/usr/sbin/avahi-daemon", "--file=" + folder + "/avahi.conf", "--no-drop-root",
                     "--no-chroot", "--no-rlimits", "--no-proc-title"},
                    log);
    if (avahi <= 0) {
        problem_ = "avahi-daemon did not start";
        return;
    }
    daemons_.push_back(avahi);

    discovery_ = std::make_shared<AvahiDiscovery>();
    // The daemon answers once it has come up on the bus.
    while (std::chrono::steady_clock::now() < giveUp) {
        // A browse that does not throw shows that the daemon is answering; its handle is dropped
        // at once and problem_ stays empty, which means success.
        try {
            discovery_->browse("_probe._tcp", [](auto) {});
            return;
        } catch (const DiscoveryError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    problem_ = "avahi-daemon is not answering: " + contents(log);
}

PrivateAvahi::~PrivateAvahi() {
    // This reference goes first, while the daemon is still running; then avahi-daemon stops before
    // the bus it is connected to.
    discovery_.reset();
    for (auto daemon = daemons_.rbegin(); daemon != daemons_.rend(); ++daemon)
        stopDaemon(*daemon);
}

}  // namespace tandrel::testing::PrivateNetwork
