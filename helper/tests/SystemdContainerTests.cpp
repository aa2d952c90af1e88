// The installed units under a real systemd: a container booted with systemd-nspawn on
// a btrfs root of its own, with the host's /usr bound in read-only, where systemd starts
// the helper through its socket with exactly the sandbox the shipped unit gives it.
// Callers run in the container's namespaces from outside the helper, as the
// application does. Needs root, systemd-nspawn (systemd-container), nsenter and
// mkfs.btrfs; skips with the reason where any is missing. Takes some 10 to 20 s.

#include "helper/HelperServer.hpp"
#include "helper/tests/HelperTestSupport.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/DeepTrees.hpp"
#include "platform/testing/ShellWord.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/btrfs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace tandrel::systemdContainerTests {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Ran {
    bool succeeded;
    std::string output;
};

// A command ended at `limit` says so, after what it printed until then.
Ran run(const std::vector<std::string>& command, std::chrono::seconds limit = 120s) {
    const auto result =
        ChildProcess::run(command, limit, ChildProcess::Capture::standardOutputAndError);
    return {result.succeeded(),
            result.startError.value_or(result.output) +
                (result.timedOut ? "(ended after " + std::to_string(limit.count()) + " s)\n" : "")};
}

// A whole-computer backup with its restore, and the comparison after it, read and write
// a member's 700 MiB file: minutes under the sanitizers while the machine's other cores
// are busy with other builds and tests (over 120 s seen at a load of 25 on 8 cores).
constexpr std::chrono::seconds wholeBackupLimit{600};

void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << content;
}

// The whole of a file, or "" when it cannot be read.
std::string textOf(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// The lines a program printed, blank ones left out.
std::vector<std::string> nonEmptyLines(const std::string& output) {
    std::vector<std::string> lines;
    for (std::stringstream said(output); !said.eof();) {
        std::string line;
        std::getline(said, line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The build's helper programs as the container sees them. Their folder is bound in at a
// place of its own, whatever the build's path on this machine: below root's home, which
// the tests close to everyone else, a member of the group could not start them, and a
// path with a space would not survive the unit's ExecStart.
const std::string programsInside = "/opt/tandrel-test-programs";
std::string seenInside(const char* program) {
    return programsInside + "/" + fs::path(program).filename().string();
}
const std::string helperProgram = seenInside(TANDREL_HELPER_PROGRAM);
const std::string probeProgram = seenInside(TANDREL_HELPER_PROBE);
const std::string backupProgram = seenInside(TANDREL_HELPER_WHOLE_COMPUTER_BACKUP);

// Users of the container: alice in the helper's group, bob outside it but listed in
// the service's environment, carol in neither.
constexpr uid_t alice = 1000;
constexpr uid_t bob = 1001;
constexpr uid_t carol = 1002;
constexpr gid_t helperGroup = 990;

// A control group of the container's own in each hierarchy systemd keeps its units in.
// systemd-nspawn --keep-unit splits the group it starts in into "payload" and
// "supervisor"; two containers started from one group would share one payload, and
// each one's systemd would make and remove the other's unit groups. Where no group can
// be made, the list is empty and the container starts where the test runs.
class OwnControlGroups {
public:
    explicit OwnControlGroups(const std::string& name) {
        std::map<std::string, std::string> memberOf;  // "0" or "name=systemd" -> path
        std::ifstream membership("/proc/self/cgroup");
        for (std::string line; std::getline(membership, line);) {
            const auto first = line.find(':');
            const auto second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            memberOf[controllers.empty() ? line.substr(0, first) : controllers] =
                line.substr(second + 1);
        }
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::vector<std::string> field;
            for (std::string each; fields >> each;)
                field.push_back(each);
            const auto dash = std::find(field.begin(), field.end(), "-");
            if (field.size() < 5 || dash == field.end() || std::distance(dash, field.end()) < 4)
                continue;
            const std::string& type = *(dash + 1);
            const std::string& options = *(dash + 3);
            const char* key =
                type == "cgroup2" ? "0"
                : type == "cgroup" && options.find("name=systemd") != std::string::npos
                    ? "name=systemd"
                    : nullptr;
            if (key == nullptr || !memberOf.contains(key)) continue;
            const fs::path group =
                fs::path(field[4]) / fs::path(memberOf[key]).relative_path() / name;
            std::error_code failed;
            if (!fs::create_directory(group, failed) && failed) {
                removeAll();
                return;
            }
            made.push_back(group);
        }
    }
    OwnControlGroups(const OwnControlGroups&) = delete;
    OwnControlGroups& operator=(const OwnControlGroups&) = delete;
    ~OwnControlGroups() { removeAll(); }

    // Runs `command` from inside every group made: a shell that joins them, then execs it
    // under its own process ID.
    std::vector<std::string> wrap(std::vector<std::string> command) const {
        if (made.empty()) return command;
        std::vector<std::string> wrapped{
            "/bin/sh", "-c",
            R"(while [ "$1" != -- ]; do echo $$ > "$1/cgroup.procs" || exit 125; shift; done; )"
            R"(shift; exec "$@")",
            "sh"};
        for (const fs::path& group : made)
            wrapped.push_back(group.string());
        wrapped.push_back("--");
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return wrapped;
    }

    // Once the container is gone: its groups go, the innermost first. A group empties a
    // moment after its last process ends.
    void removeAll() {
        for (const fs::path& group : made) {
            std::vector<fs::path> inner;
            std::error_code failed;
            for (fs::recursive_directory_iterator it(group, failed), end; !failed && it != end;
                 it.increment(failed))
                if (it->is_directory()) inner.push_back(it->path());
            std::sort(inner.begin(), inner.end(), [](const fs::path& a, const fs::path& b) {
                return a.string().size() > b.string().size();
            });
            inner.push_back(group);
            for (const fs::path& each : inner)
                for (int tries = 0; ::rmdir(each.c_str()) != 0 && errno == EBUSY && tries < 100;
                     ++tries)
                    std::this_thread::sleep_for(50ms);
        }
        made.clear();
    }

private:
    std::vector<fs::path> made;
};

class UnderSystemd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "booting a container and mounting need root";
        for (const char* tool : {"/usr/bin/systemd-nspawn", "/usr/bin/nsenter",
                                 "/usr/sbin/mkfs.btrfs", "/usr/lib/systemd/systemd"})
            if (::access(tool, X_OK) != 0)
                GTEST_SKIP() << tool
                             << " is not installed (systemd-container, util-linux, "
                                "btrfs-progs, systemd)";
        const std::string image = scratch / "root.img";
        {
            const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, imageBytes()), 0);
            ::close(fd);
        }
        ASSERT_TRUE(run({"/usr/sbin/mkfs.btrfs", "-q", image}).succeeded);
        fs::create_directory(root);
        if (const Ran mounted = run({"/usr/bin/mount", "-o", "loop", image, root});
            !mounted.succeeded)
            GTEST_SKIP() << "no loop device could be mounted here: " << mounted.output;
        rootMounted = true;
        arrangeVolume();
        layOut();
        boot();
    }

    void TearDown() override {
        if (HasFailure() && leader > 0) keepJournal();
        if (nspawn > 0) {
            // A stop asked of systemd-nspawn powers the container off in order.
            ::kill(nspawn, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            int status = 0;
            while (::waitpid(nspawn, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(nspawn, SIGKILL);
                    ::waitpid(nspawn, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
        }
        // Should the container outlive systemd-nspawn, its init goes, and everything in
        // it with it; through a descriptor of that very process, never a reused id.
        if (leaderHandle >= 0) {
            ::syscall(SYS_pidfd_send_signal, leaderHandle, SIGKILL, nullptr, 0);
            ::close(leaderHandle);
        }
        ownGroups.removeAll();
        if (rootMounted && !run({"/usr/bin/umount", "--recursive", root}).succeeded)
            run({"/usr/bin/umount", "-l", root});
    }

    // The container's whole journal of a failed test, kept beside the test programs once
    // the container is gone, and named in the test's output.
    void keepJournal() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '_');
        const fs::path kept =
            fs::path(folderOf(TANDREL_HELPER_PROGRAM)) / "container-journals" / (name + ".journal");
        std::error_code error;
        fs::create_directories(kept.parent_path(), error);
        std::ofstream(kept, std::ios::trunc)
            << inside({"/usr/bin/journalctl", "--boot", "--no-pager", "--output=short-monotonic"})
                   .output;
        std::cout << "The container's journal is kept in " << kept.string() << "\n";
    }

    // Turns the file system's top level, mounted at `root`, into the layout the test
    // boots; by default the top level is the root.
    virtual void arrangeVolume() {}
    // The size of the file system's image (a sparse file: only what is written is kept).
    virtual off_t imageBytes() const { return off_t{256} << 20; }

    // A root with just enough of a system for systemd, the units as shipped and the
    // helper where their ExecStart names it.
    void layOut() {
        for (const char* folder : {"usr", "proc", "sys", "dev", "run", "tmp", "var/tmp", "root",
                                   "home", "etc/systemd/system/sockets.target.wants"})
            fs::create_directories(root + "/" + folder);
        for (const auto& [link, target] :
             std::vector<std::pair<std::string, std::string>>{{"bin", "usr/bin"},
                                                              {"sbin", "usr/sbin"},
                                                              {"lib", "usr/lib"},
                                                              {"lib64", "usr/lib64"}})
            fs::create_symlink(target, root + "/" + link);
        fs::copy_file("/usr/lib/os-release", root + "/etc/os-release");
        write(root + "/etc/passwd",
              "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:990::/:/bin/sh\n"
              "bob:x:1001:1001::/:/bin/sh\ncarol:x:1002:1002::/:/bin/sh\n");
        write(root + "/etc/group", "root:x:0:\ntandrel:x:990:alice\nbob:x:1001:\ncarol:x:1002:\n");
        write(root + "/etc/machine-id", "");
        write(root + "/etc/greeting", "hello from the snapshot\n");
        const std::string units = root + "/etc/systemd/system";
        std::ifstream templated(std::string(TANDREL_HELPER_SOURCE_DIR) +
                                "/tandrel-helper.service.in");
        std::stringstream service;
        service << templated.rdbuf();
        std::string text = service.str();
        const std::string placeholder = "@TANDREL_HELPER_PROGRAM@";
        text.replace(text.find(placeholder), placeholder.size(), helperProgram);
        write(units + "/tandrel-helper.service", text);
        write(units + "/tandrel-helper.service.d/allowed.conf",
              "[Service]\nEnvironment=TANDREL_HELPER_ALLOWED_UIDS=" + std::to_string(bob) + "\n");
        fs::copy_file(std::string(TANDREL_HELPER_SOURCE_DIR) + "/tandrel-helper.socket",
                      units + "/tandrel-helper.socket");
        fs::create_symlink("../tandrel-helper.socket",
                           units + "/sockets.target.wants/tandrel-helper.socket");
    }

    void boot() {
        const std::string console = scratch / "console.log";
        const std::string programs = folderOf(TANDREL_HELPER_PROGRAM);
        for (const char* program : {TANDREL_HELPER_PROBE, TANDREL_HELPER_WHOLE_COMPUTER_BACKUP})
            ASSERT_EQ(folderOf(program), programs)
                << "the container binds in one folder of programs";
        // systemd-nspawn splits a binding at its colons; a backslash keeps one in a path.
        std::string bound;
        for (const char c : programs)
            bound += c == ':' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
        std::vector<std::string> arguments =
            ownGroups.wrap({"/usr/bin/systemd-nspawn", "--quiet", "--directory=" + root, "--boot",
                            "--bind-ro=/usr", "--bind-ro=" + bound + ":" + programsInside,
                            "--register=no", "--keep-unit", "--console=passive",
                            // Its own name: tests may run side by side.
                            "--machine=tandrel-helper-test-" + std::to_string(::getpid())});
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int error = ::posix_spawn(&nspawn, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(error, 0);
        // The container's init is the child of systemd-nspawn that runs systemd; until
        // then the child is systemd-nspawn's own, setting the container up.
        const std::string children =
            "/proc/" + std::to_string(nspawn) + "/task/" + std::to_string(nspawn) + "/children";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto isSystemd = [](pid_t pid) {
            std::string name;
            std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
            return name == "systemd";
        };
        while (leader <= 0 && std::chrono::steady_clock::now() < deadline) {
            pid_t child = -1;
            std::ifstream(children) >> child;
            if (child > 0 && isSystemd(child)) {
                leader = child;
                leaderHandle = static_cast<int>(::syscall(SYS_pidfd_open, leader, 0));
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        ASSERT_GT(leader, 0) << "the container did not start: " << consoleText();
        // Until systemd answers on its own socket, systemctl cannot ask it; then it
        // waits for the boot to end.
        const auto unanswered = [](const Ran& ran) {
            return ran.output.starts_with("offline") || ran.output.starts_with("Failed to connect");
        };
        Ran booted{false, "offline"};
        while (unanswered(booted) && std::chrono::steady_clock::now() < deadline) {
            booted = inside({"/usr/bin/systemctl", "is-system-running", "--wait"});
            if (unanswered(booted)) std::this_thread::sleep_for(50ms);
        }
        ASSERT_THAT(booted.output, ::testing::AnyOf(::testing::StartsWith("running"),
                                                    ::testing::StartsWith("degraded")))
            << consoleText();
        // A degraded boot is accepted (units a bare root lacks fail), but not without the
        // helper's socket: its first request would meet nothing listening.
        const auto socketState = [&] {
            return inside({"/usr/bin/systemctl", "show", "--property=ActiveState,SubState",
                           "tandrel-helper.socket"})
                .output;
        };
        std::string state = socketState();
        while (state != "ActiveState=active\nSubState=listening\n" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            state = socketState();
        }
        ASSERT_EQ(state, "ActiveState=active\nSubState=listening\n") << socketReport();
    }

    // What systemd says of the helper's socket, for a request nothing answered.
    std::string socketReport() {
        return inside({"/usr/bin/systemctl", "status", "--no-pager", "tandrel-helper.socket"})
                   .output +
               inside(
                   {"/usr/bin/journalctl", "--boot", "--no-pager", "--unit=tandrel-helper.socket"})
                   .output;
    }

    std::string consoleText() const { return textOf(scratch / "console.log"); }

    // Runs `command` in the container's namespaces, as `user` (with that user's group
    // as the only one) when given.
    Ran inside(std::vector<std::string> command, std::optional<std::pair<uid_t, gid_t>> user = {},
               std::chrono::seconds limit = 120s) {
        std::vector<std::string> whole{"/usr/bin/nsenter", "--target", std::to_string(leader),
                                       "--all"};
        if (user)
            whole.insert(whole.end(), {"--setuid", std::to_string(user->first), "--setgid",
                                       std::to_string(user->second)});
        whole.push_back("--");
        whole.insert(whole.end(), command.begin(), command.end());
        return run(whole, limit);
    }

    std::string journal() {
        return inside({"/usr/bin/journalctl", "--unit=tandrel-helper.service", "--no-pager",
                       "--output=cat"})
            .output;
    }

    // For a mount that brought no answer: what the probe that asked (process `pid`, its
    // standard error in `complaints`) said and where it and the helper wait, and what
    // systemd says of the helper.
    std::string whatTheMountWasDoing(const std::string& pid, const std::string& complaints) {
        std::ostringstream said;
        const bool runs = !pid.empty() && inside({"/bin/kill", "-0", pid}).succeeded;
        said << "The probe (process " << (pid.empty() ? "unknown" : pid) << ") "
             << (runs ? "still waits for the helper's answer" : "has ended") << ".\n";
        said << "It said: " << inside({"/usr/bin/cat", complaints}).output << "\n";
        const Ran helper = inside({"/usr/bin/systemctl", "show", "--property=MainPID", "--value",
                                   "tandrel-helper.service"});
        for (const std::string& each : {pid, helper.output.substr(0, helper.output.find('\n'))}) {
            if (each.empty() || each == "0") continue;
            said << inside({"/usr/bin/ps", "-o", "pid,user,stat,etime,wchan:32,args", "-p", each})
                        .output
                 << inside({"/usr/bin/cat", "/proc/" + each + "/stack"}).output;
        }
        said << inside({"/usr/bin/systemctl", "status", "--no-pager", "--full",
                        "tandrel-helper.service"})
                    .output;
        return said.str();
    }

    // A mount through the installed helper, held (as the application holds one) by a
    // probe that stays until it is given back with `giveBack`: its folder, or nothing
    // with the failure added. A mount whose holder has ended is the helper's to give
    // back at its next sweep, which may come at any moment. Unless `readLive` lets
    // others be, every place below it came from a snapshot but what the container binds
    // in. What the reply says is kept in `saidMounting`, what it names as left out in
    // `saidLeftOut`, with why in `saidWhy` and what it counts by folder in `saidCounted`.
    std::optional<std::string> mountAs(std::optional<std::pair<uid_t, gid_t>> user,
                                       bool readLive = false) {
        for (const char* shared : {"/var/tmp", "/tmp"})
            ::chmod((root + shared).c_str(), 01777);
        const std::string file = "/var/tmp/held-" + std::to_string(++holds);
        // The probe's own complaints go where no backup's comparison looks (the container's
        // /tmp is a memory file system of its own); its process ID comes back.
        const std::string complaints = "/tmp/held-" + std::to_string(holds) + ".err";
        const Ran started =
            inside({"/bin/sh", "-c", "\"$0\" hold \"$1\" >/dev/null 2>\"$2\" </dev/null & echo $!",
                    probeProgram, file, complaints},
                   user);
        const std::string pid = started.output.substr(0, started.output.find('\n'));
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        auto looked = std::chrono::steady_clock::now();
        bool probeRuns = started.succeeded;
        while (probeRuns && !fs::exists(root + file) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            // A probe that ended without an answer gives none later.
            if (std::chrono::steady_clock::now() - looked > 1s) {
                probeRuns = fs::exists(root + file) || inside({"/bin/kill", "-0", pid}).succeeded;
                looked = std::chrono::steady_clock::now();
            }
        }
        saidMounting = textOf(root + file);
        if (!started.succeeded || saidMounting.empty() || saidMounting.starts_with("error: ")) {
            ADD_FAILURE() << started.output << saidMounting << whatTheMountWasDoing(pid, complaints)
                          << journal() << socketReport();
            fs::remove(root + file);
            return std::nullopt;
        }
        std::istringstream lines(saidMounting);
        std::string folder;
        std::getline(lines, folder);
        heldBy[folder] = file;
        holderOf[folder] = pid;
        saidLeftOut.clear();
        saidWhy.clear();
        saidCounted.clear();
        for (std::string place; std::getline(lines, place);) {
            if (place.starts_with("view: ")) {
                viewOf[folder] = place.substr(6);
            } else if (place.starts_with("left out: ")) {
                saidLeftOut.push_back(place.substr(10));
            } else if (place.starts_with("why: ")) {
                const auto colon = place.find(": ", 5);
                saidWhy[place.substr(colon + 2)] = place.substr(5, colon - 5);
            } else if (place.starts_with("counted: ")) {
                saidCounted.push_back(place.substr(9));
            } else if (!readLive) {
                EXPECT_THAT(place, ::testing::AnyOf("/usr", programsInside));
            }
        }
        return folder;
    }
    // Gives back a mount made by `mountAs`, then lets its holder end.
    Ran giveBack(const std::string& folder, std::optional<std::pair<uid_t, gid_t>> user) {
        const Ran given = inside({probeProgram, "unmount", folder}, user);
        if (heldBy.contains(folder)) fs::remove(root + heldBy[folder]);
        return given;
    }
    // Compares every file `user` may read below `folders` of a snapshot's view with its
    // copy below `restored`, except below the places the backup was told to leave out:
    // "compared N", after a line "differs: FILE" for each that did not come back whole.
    Ran compareRestored(const std::string& view, const std::string& restored,
                        const std::vector<std::string>& folders,
                        const std::vector<std::string>& leftOut,
                        std::optional<std::pair<uid_t, gid_t>> user) {
        std::string walked;
        for (const std::string& folder : folders)
            walked += " " + tandrel::testing::shellWord("." + folder);
        std::string pruned;
        for (const std::string& place : leftOut)
            pruned += (pruned.empty() ? "" : " -o") + std::string(" -path ") +
                      tandrel::testing::shellWord("." + place);
        // One name a line, spaces and all.
        return inside(
            {"/bin/sh", "-c",
             "cd " + tandrel::testing::shellWord(view) + " && find" + walked + " \\(" + pruned +
                 " \\) -prune -o -type f -readable -print 2>/dev/null | (n=0; while "
                 "IFS= read -r f; do cmp -s \"$f\" " +
                 tandrel::testing::shellWord(restored) +
                 "\"/$f\" || echo \"differs: $f\"; n=$((n+1)); done; echo compared $n)"},
            user, wholeBackupLimit);
    }

    int holds = 0;
    std::map<std::string, std::string> heldBy;    // the holders' files by mount folder
    std::map<std::string, std::string> holderOf;  // the holders' process IDs, likewise
    std::map<std::string, std::string> viewOf;    // where each holder's view is read
    // Where the view of a mount made by `mountAs` is read (by root and by the user who
    // holds it): through its holder's open folder. The mount folder shows nothing.
    std::string view(const std::string& folder) {
        EXPECT_TRUE(viewOf.contains(folder)) << folder << "\n" << saidMounting;
        return viewOf.contains(folder) ? viewOf[folder] : folder;
    }
    std::string saidMounting;
    std::vector<std::string> saidLeftOut;
    // Why each place named as left out is (unread, snapshots, places), and those
    // counted by folder ("WHY: N: FOLDER").
    std::map<std::string, std::string> saidWhy;
    std::vector<std::string> saidCounted;

    TemporaryFolder scratch;
    std::string root = scratch / "root";
    bool rootMounted = false;
    OwnControlGroups ownGroups{"tandrel-helper-test-" + std::to_string(::getpid())};
    pid_t nspawn = -1;
    pid_t leader = -1;
    int leaderHandle = -1;
};

TEST_F(UnderSystemd, ASnapshotMountedThroughTheInstalledUnitIsReadOutsideTheHelper) {
    const auto mounted = mountAs(std::nullopt, true);
    ASSERT_TRUE(mounted);
    const std::string folder = *mounted;
    EXPECT_THAT(folder, ::testing::StartsWith("/run/tandrel-helper/snapshots/0/"));

    // The helper itself stays in the system's mount namespace; the view it handed over,
    // built in one of its own, is read through the descriptor its holder keeps, and is
    // in no table of mounts.
    const Ran helper = inside(
        {"/usr/bin/systemctl", "show", "--property=MainPID", "--value", "tandrel-helper.service"});
    const std::string pid = helper.output.substr(0, helper.output.find('\n'));
    EXPECT_EQ(inside({"/usr/bin/readlink", "/proc/" + pid + "/ns/mnt"}).output,
              inside({"/usr/bin/readlink", "/proc/1/ns/mnt"}).output);
    const Ran read = inside({"/usr/bin/cat", view(folder) + "/etc/greeting"});
    EXPECT_TRUE(read.succeeded);
    EXPECT_EQ(read.output, "hello from the snapshot\n");
    for (const std::string& helpers : {folder, std::string("/.tandrel-snapshots")})
        EXPECT_FALSE(inside({"/usr/bin/grep", "-qF", helpers, "/proc/1/mountinfo"}).succeeded)
            << inside({"/usr/bin/cat", "/proc/1/mountinfo"}).output;
    EXPECT_FALSE(inside({"/usr/bin/test", "-e", folder + "/etc"}).succeeded);

    const Ran given = giveBack(folder, std::nullopt);
    EXPECT_TRUE(given.succeeded) << given.output;
    EXPECT_FALSE(inside({"/usr/bin/test", "-e", folder}).succeeded);

    // Under the unit's filter too, a holder that ends without giving its mount back
    // gives it back at once, not at a sweep a minute later; so does a member's holder
    // killed while it holds one.
    const auto givenBackSoon = [&](const std::string& mounted) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (inside({"/usr/bin/test", "-e", mounted}).succeeded &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(inside({"/usr/bin/test", "-e", mounted}).succeeded) << journal();
    };
    const auto abandoned = mountAs(std::nullopt, true);
    ASSERT_TRUE(abandoned);
    fs::remove(root + heldBy[*abandoned]);
    givenBackSoon(*abandoned);
    const std::pair<uid_t, gid_t> member{alice, helperGroup};
    const auto killed = mountAs(member, true);
    ASSERT_TRUE(killed);
    EXPECT_EQ(inside({"/usr/bin/cat", view(*killed) + "/etc/greeting"}, member).output,
              "hello from the snapshot\n");
    ASSERT_TRUE(inside({"/bin/kill", "-KILL", holderOf[*killed]}).succeeded);
    fs::remove(root + heldBy[*killed]);
    givenBackSoon(*killed);

    // The journal speaks of Linux places and names only.
    const std::string said = journal();
    EXPECT_THAT(said, ::testing::HasSubstr("its holder is gone"));
    EXPECT_THAT(said, ::testing::HasSubstr("Mounted the snapshot tandrel-"));
    EXPECT_THAT(said, ::testing::HasSubstr("Unmounted and deleted the snapshot tandrel-"));
    for (const char* macOS :
         {"mount_apfs", "tmutil", "com.apple", "/System/Volumes/Data", "Application Support"})
        EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr(macOS)));
}

TEST_F(UnderSystemd, RootTheGroupAndListedUsersAreServedAndNoOneElse) {
    const struct {
        const char* who;
        std::optional<std::pair<uid_t, gid_t>> user;
        bool served;
    } cases[] = {
        {"root", std::nullopt, true},
        {"a member of the group", std::pair{alice, helperGroup}, true},
        {"a listed user outside the group", std::pair{bob, static_cast<gid_t>(bob)}, true},
        {"a user in neither", std::pair{carol, static_cast<gid_t>(carol)}, false},
    };
    for (const auto& c : cases) {
        const Ran asked = inside({probeProgram, "version"}, c.user);
        EXPECT_EQ(asked.succeeded, c.served) << c.who << ": " << asked.output;
        if (c.served) {
            EXPECT_EQ(asked.output, "4\n") << c.who;
        }
    }
    EXPECT_THAT(journal(), ::testing::HasSubstr("Refused user " + std::to_string(carol)));
}

// Cases that time one account's mounts against another's doings: run with nothing else
// beside them (see TANDREL_SERIAL_SUITES), so that they time the helper, not the machine.
class TimedUnderSystemd : public UnderSystemd {};

// An outsider reconnecting from 64 threads, each connection refused by its credentials,
// and then four other members reconnecting from 16 threads each without a word (each
// holds 2 connections, closed after 2 s, the rest refused and kept 2 s), cost a member's
// mount through the installed unit at most a second beside its time alone: every
// waiting connection is taken at once, and members' answered before outsiders' are
// refused.
TEST_F(TimedUnderSystemd, FloodsOfOutsidersAndOfOtherMembersBarelySlowAMembersMount) {
    const std::pair<uid_t, gid_t> member{alice, helperGroup};
    const auto slowestOf = [&](int times) {
        double slowest = 0;
        for (int i = 0; i < times; ++i) {
            const auto started = std::chrono::steady_clock::now();
            const auto folder = mountAs(member, true);
            slowest = std::max(
                slowest,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            if (folder) {
                EXPECT_TRUE(giveBack(*folder, member).succeeded);
            }
        }
        return slowest;
    };
    const double alone = slowestOf(3);
    ::chmod((root + "/var/tmp").c_str(), 01777);
    // At the lowest priority: on a machine of two busy cores its threads' own processor
    // time would otherwise time the machine; niced, they still make a hundred thousand
    // connections for the helper to judge, and one that holds the helper up shows.
    const auto flood = [&](const std::vector<std::pair<uid_t, gid_t>>& who, int threads) {
        std::vector<std::string> files;
        for (const auto& user : who) {
            const std::string file = "/var/tmp/flooding-" + std::to_string(user.first);
            write(root + file, "");
            ::chmod((root + file).c_str(), 0666);
            EXPECT_TRUE(inside({"/bin/sh", "-c",
                                "nice -n 19 " + probeProgram + " flood " + std::to_string(threads) +
                                    " " + file + " >/dev/null 2>&1 </dev/null &"},
                               user)
                            .succeeded);
            files.push_back(file);
        }
        // Under way: every thread of each flood connected. Bounded against a hang only.
        for (const std::string& file : files) {
            const auto hangBound = std::chrono::steady_clock::now() + 120s;
            while (!fs::exists(root + file + ".going") &&
                   std::chrono::steady_clock::now() < hangBound)
                std::this_thread::sleep_for(50ms);
        }
        const double flooded = slowestOf(3);
        long made = 0;
        for (const std::string& file : files) {
            fs::remove(root + file);
            // Its threads each end their connection first: long on a busy machine.
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (!fs::exists(root + file + ".made") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(100ms);
            std::string count;
            std::getline(std::ifstream(root + file + ".made"), count);
            EXPECT_FALSE(count.empty())
                << "The flood did not end within 120 s of being called off.";
            made += count.empty() ? 0 : std::stol(count);
        }
        return std::pair{flooded, made};
    };
    const auto [byOutsider, outsiders] = flood({{carol, static_cast<gid_t>(carol)}}, 64);
    std::cout << "a member's mount took at most " << alone << " s alone and " << byOutsider
              << " s beside " << outsiders << " connections of an outsider\n";
    // The helper keeps each refused connection a while: every thread connected at least
    // once, and again as the helper closed theirs.
    EXPECT_GE(outsiders, 64);
    EXPECT_LT(byOutsider, alone + 1);
    // Members by the group alone, as the helper knows them.
    std::vector<std::pair<uid_t, gid_t>> others;
    for (uid_t other = 62001; other <= 62004; ++other)
        others.emplace_back(other, helperGroup);
    const auto [byMembers, members] = flood(others, 16);
    std::cout << "a member's mount took at most " << alone << " s alone and " << byMembers
              << " s beside " << members << " silent connections of four other members\n";
    EXPECT_GE(members, 64);
    EXPECT_LT(byMembers, alone + 1);
}

TEST_F(UnderSystemd, AnUpgradeReplacesAHelperThatHoldsNothingAndKeepsOneThatHoldsASnapshot) {
    // The package's own script, as dpkg runs it after unpacking an upgrade; Debian's
    // helpers for units stand in as systemctl itself (the build machine's policy may
    // forbid starting and stopping services, and they answer only to dpkg).
    fs::copy_file(std::string(TANDREL_HELPER_SOURCE_DIR) + "/../packaging/debian/postinst",
                  root + "/postinst");
    write(root + "/stubs/deb-systemd-invoke", "#!/bin/sh\nexec systemctl \"$@\"\n");
    write(root + "/stubs/deb-systemd-helper", "#!/bin/sh\nexit 0\n");
    for (const char* stub : {"/stubs/deb-systemd-invoke", "/stubs/deb-systemd-helper"})
        fs::permissions(root + stub, fs::perms(0755));
    const auto upgrade = [&] {
        return inside({"/usr/bin/env", "PATH=/stubs:/usr/bin:/usr/sbin", "/bin/sh", "/postinst",
                       "configure", "1.0"});
    };
    const auto active = [&] {
        return inside({"/usr/bin/systemctl", "is-active", "tandrel-helper.service"}).output;
    };
    ASSERT_TRUE(inside({probeProgram, "version"}).succeeded);
    ASSERT_EQ(active(), "active\n");
    const Ran upgraded = upgrade();
    EXPECT_TRUE(upgraded.succeeded) << upgraded.output;
    EXPECT_NE(active(), "active\n") << upgraded.output << journal();
    // The next connection starts the program installed by then.
    EXPECT_TRUE(inside({probeProgram, "version"}).succeeded);
    EXPECT_EQ(active(), "active\n");

    // Holding a snapshot, it keeps it and stays.
    const auto mounted = mountAs(std::nullopt, true);
    ASSERT_TRUE(mounted);
    const std::string folder = *mounted;
    const Ran helper = inside(
        {"/usr/bin/systemctl", "show", "--property=MainPID", "--value", "tandrel-helper.service"});
    EXPECT_TRUE(upgrade().succeeded);
    EXPECT_EQ(active(), "active\n");
    EXPECT_EQ(inside({"/usr/bin/systemctl", "show", "--property=MainPID", "--value",
                      "tandrel-helper.service"})
                  .output,
              helper.output);
    EXPECT_EQ(inside({"/usr/bin/cat", view(folder) + "/etc/greeting"}).output,
              "hello from the snapshot\n");
    EXPECT_TRUE(giveBack(folder, std::nullopt).succeeded);
}

// The btrfs layouts installers make, each booted: the top level as the root; `@` and
// `@home` (Ubuntu's installer); `root` and `home` (Fedora's); openSUSE's, where the
// root is snapper's first snapshot and /.snapshots, /home and /var are subvolumes of
// their own, each mounted with subvol= as those systems do.
enum class Layout { flat, ubuntu, fedora, openSUSE };

std::string nameOf(const ::testing::TestParamInfo<Layout>& info) {
    switch (info.param) {
        case Layout::flat:
            return "FlatTopLevel";
        case Layout::ubuntu:
            return "UbuntuAtAndAtHome";
        case Layout::fedora:
            return "FedoraRootAndHome";
        case Layout::openSUSE:
            return "OpenSUSESnapper";
    }
    return "Unknown";
}

class OnLayout : public UnderSystemd, public ::testing::WithParamInterface<Layout> {
protected:
    void arrangeVolume() override {
        ASSERT_EQ(::access(btrfsTool, X_OK), 0) << "btrfs-progs is not installed";
        const Ran source =
            run({"/usr/bin/findmnt", "--noheadings", "--output=SOURCE", "--mountpoint", root});
        ASSERT_TRUE(source.succeeded) << source.output;
        device = source.output.substr(0, source.output.find_first_of("[\n"));
        if (GetParam() == Layout::flat) {
            makeSubvolume(root + "/home");
            return;
        }
        // The top level elsewhere while the layout is made (the kernel mounts one file
        // system only once at one place), as an installer does.
        const std::string top = scratch / "top";
        fs::create_directory(top);
        ASSERT_TRUE(run({"/usr/bin/mount", "-o", "subvolid=5", device, top}).succeeded);
        ASSERT_TRUE(run({"/usr/bin/umount", root}).succeeded);
        std::vector<std::pair<std::string, std::string>> mounts;  // subvolume, place
        switch (GetParam()) {
            case Layout::flat:
                break;
            case Layout::ubuntu:
                makeSubvolume(top + "/@");
                makeSubvolume(top + "/@home");
                mounts = {{"@", ""}, {"@home", "/home"}};
                break;
            case Layout::fedora:
                makeSubvolume(top + "/root");
                makeSubvolume(top + "/home");
                mounts = {{"root", ""}, {"home", "/home"}};
                break;
            case Layout::openSUSE:
                for (const char* subvolume :
                     {"/@", "/@/.snapshots", "/@/.snapshots/1/snapshot", "/@/home", "/@/var"})
                    makeSubvolume(top + subvolume);
                mounts = {{"@/.snapshots/1/snapshot", ""},
                          {"@/.snapshots", "/.snapshots"},
                          {"@/home", "/home"},
                          {"@/var", "/var"}};
                break;
        }
        for (const auto& [subvolume, place] : mounts) {
            fs::create_directories(root + place);
            const Ran mounted =
                run({"/usr/bin/mount", "-o", "subvol=" + subvolume, device, root + place});
            ASSERT_TRUE(mounted.succeeded) << mounted.output;
        }
        ASSERT_TRUE(run({"/usr/bin/umount", top}).succeeded);
    }

    Ran btrfs(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), btrfsTool);
        const Ran ran = run(arguments);
        EXPECT_TRUE(ran.succeeded) << ran.output;
        return ran;
    }

    // A subvolume at `path`, made from outside with the folders above it.
    static void makeSubvolume(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        const int folder =
            ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0) << path;
        btrfs_ioctl_vol_args arguments{};
        const std::string name = fs::path(path).filename();
        name.copy(arguments.name, BTRFS_PATH_NAME_MAX);
        EXPECT_EQ(::ioctl(folder, BTRFS_IOC_SUBVOL_CREATE, &arguments), 0) << path;
        ::close(folder);
    }

    // Subvolumes `prefix`0 … `prefix`(count - 1) in `folder`.
    void makeSubvolumes(const std::string& folder, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i)
            makeSubvolume(root + folder + "/" + prefix + std::to_string(i));
    }

    // What snapper, Docker and Podman leave on such systems, and a nested subvolume of
    // the system's own with a file in it.
    void addStores() {
        if (GetParam() != Layout::openSUSE) {
            makeSubvolume(root + "/.snapshots");
            fs::create_directories(root + "/.snapshots/1");
            btrfs({"subvolume", "snapshot", "-r", root, root + "/.snapshots/1/snapshot"});
        }
        fs::create_directories(root + "/.snapshots/2");
        btrfs({"subvolume", "snapshot", "-r", root, root + "/.snapshots/2/snapshot"});
        makeSubvolumes("/var/lib/docker/btrfs/subvolumes", "layer", 200);
        makeSubvolumes("/var/lib/containers/storage/btrfs/subvolumes", "layer", 100);
        makeSubvolumes("/home/alice/.local/share/containers/storage/btrfs/subvolumes", "layer", 20);
        makeSubvolume(root + "/srv/data");
        write(root + "/srv/data/kept", "read from the snapshot\n");
    }

    std::string pidOfHelper() {
        const Ran helper = inside({"/usr/bin/systemctl", "show", "--property=MainPID", "--value",
                                   "tandrel-helper.service"});
        return helper.output.substr(0, helper.output.find('\n'));
    }

    static constexpr const char* btrfsTool = "/usr/bin/btrfs";
    std::string device;
};

TEST_P(OnLayout, AUsersOwnSubvolumeAndTheStoresBesideTheSystemStopNoSnapshot) {
    addStores();
    fs::create_directories(root + "/home/alice");
    fs::permissions(root + "/home/alice", fs::perms(0755));
    ASSERT_EQ(::chown((root + "/home/alice").c_str(), alice, helperGroup), 0);
    // Any user may make a subvolume in their home, needing no privilege.
    const auto asAlice = std::pair{alice, helperGroup};
    ASSERT_TRUE(inside({btrfsTool, "subvolume", "create", "/home/alice/mine"}, asAlice).succeeded);
    ASSERT_TRUE(inside({"/bin/sh", "-c", "echo mine > /home/alice/mine/note"}, asAlice).succeeded);

    // Another user's whole-computer mount: everything from a snapshot, nothing live.
    // Only what the container binds in from outside is read as it is.
    const auto mounted = mountAs(std::pair{bob, bob});
    ASSERT_TRUE(mounted);
    const std::string folder = *mounted;
    EXPECT_EQ(inside({"/usr/bin/cat", view(folder) + "/home/alice/mine/note"}).output, "mine\n");
    EXPECT_EQ(inside({"/usr/bin/cat", view(folder) + "/srv/data/kept"}).output,
              "read from the snapshot\n");
    EXPECT_EQ(inside({"/usr/bin/cat", view(folder) + "/etc/greeting"}).output,
              "hello from the snapshot\n");
    // The stores show as empty folders: none of their subvolumes was snapshotted or
    // mounted.
    for (const char* store :
         {"/.snapshots/2/snapshot", "/var/lib/docker/btrfs/subvolumes/layer7",
          "/var/lib/containers/storage/btrfs/subvolumes/layer7",
          "/home/alice/.local/share/containers/storage/btrfs/subvolumes/layer7"})
        EXPECT_EQ(
            inside({"/bin/sh", "-c", "ls -A \"$1\" 2>/dev/null", "-", view(folder) + store}).output,
            "")
            << store;
    // And nothing of the view is in the system's table of mounts.
    EXPECT_FALSE(inside({"/usr/bin/grep", "-qF", folder, "/proc/1/mountinfo"}).succeeded);

    EXPECT_TRUE(inside({probeProgram, "unmount", folder}, std::pair{bob, bob}).succeeded);
    // Given back while its holder still had it open, it stays until the holder closes it
    // and the helper's sweep, once a minute, finds nothing of it left.
    fs::remove(root + heldBy[folder]);
    const auto sweptBy = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < sweptBy &&
           !inside({"/usr/bin/ls", "-A", "/.tandrel-snapshots"}).output.empty())
        std::this_thread::sleep_for(1s);
    EXPECT_EQ(inside({"/usr/bin/ls", "-A", "/.tandrel-snapshots"}).output, "");
}

TEST_P(OnLayout, AHelperStoppedWhileMountingLeavesNothingAfterItsNextStart) {
    makeSubvolumes("/srv", "part", 50);
    const std::string store = root + "/.tandrel-snapshots";
    // The numbered snapshots in the store's one entry, and how many its record names
    // with the subvolume made.
    const auto madeAndRecorded = [&]() -> std::pair<int, int> {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(store, error)) {
            int made = 0;
            for (const auto& inner : fs::directory_iterator(entry.path(), error))
                made += inner.path().filename().string().find_first_not_of("0123456789") ==
                        std::string::npos;
            std::ifstream file(entry.path() / "record.json");
            std::stringstream text;
            text << file.rdbuf();
            int recorded = 0;
            const std::string record = text.str();
            for (std::size_t at = record.find("\"subvolume\":\""); at != std::string::npos;
                 at = record.find("\"subvolume\":\"", at + 1))
                recorded += record[at + 13] != '"';
            return {made, recorded};
        }
        return {0, 0};
    };
    // Frozen the moment a snapshot stands in the store that its record does not
    // name, then killed there, as an upgrade or a crash would stop it.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        ASSERT_TRUE(inside({probeProgram, "version"}).succeeded);
        const std::string pid = pidOfHelper();
        std::vector<std::string> probe{
            "/usr/bin/nsenter", "--target", std::to_string(leader), "--all", "--",
            probeProgram,       "mount"};
        std::vector<char*> argv;
        for (auto& argument : probe)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t asking = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(::posix_spawn(&asking, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!caught && std::chrono::steady_clock::now() < deadline &&
               ::waitpid(asking, nullptr, WNOHANG) == 0) {
            inside({"/usr/bin/kill", "-STOP", pid});
            const auto [made, recorded] = madeAndRecorded();
            if (made > recorded) {
                caught = inside({"/usr/bin/kill", "-KILL", pid}).succeeded;
            } else {
                inside({"/usr/bin/kill", "-CONT", pid});
            }
        }
        ::waitpid(asking, nullptr, 0);
        if (!caught) {
            // Mounted whole before it could be caught: given back, and tried again.
            const std::string mine = "/run/tandrel-helper/snapshots/0";
            const Ran listed = inside({"/usr/bin/ls", mine});
            std::istringstream names(listed.output);
            for (std::string name; std::getline(names, name);)
                inside({probeProgram, "unmount", mine + "/" + name});
        }
    }
    ASSERT_TRUE(caught) << "the helper was never caught between a snapshot and its record";

    // The next start (the client's own question for the version, on the connection
    // that broke, makes one) gives back everything the stopped one left, before
    // serving.
    ASSERT_TRUE(inside({probeProgram, "version"}).succeeded) << journal();
    EXPECT_EQ(inside({"/usr/bin/ls", "-A", "/.tandrel-snapshots"}).output, "") << journal();
    EXPECT_EQ(inside({"/usr/bin/ls", "-A", "/run/tandrel-helper/snapshots/0"}).output, "");
    const Ran listed = btrfs({"subvolume", "list", "-o", store});
    EXPECT_EQ(listed.output, "") << journal();
}

INSTANTIATE_TEST_SUITE_P(Layouts, OnLayout,
                         ::testing::Values(Layout::flat, Layout::ubuntu, Layout::fedora,
                                           Layout::openSUSE),
                         nameOf);

// Homes as adduser makes them, closed to everyone else (0700), on the layouts
// installers make, holding subvolumes of their users' own and of root's, directly in a
// home and one folder deeper. One booted container serves every case: each member's
// and root's whole-computer backup and, on the flat layout, a subvolume made and
// removed over and over while another member mounts, and a user's folder name
// written into the journal.
class PrivateHomes : public OnLayout {
protected:
    // The user made by adduser, as (user, the helper's group), with a 0700 home.
    std::pair<uid_t, gid_t> addUser(const std::string& name) {
        // adduser's configuration and the files it puts into a new home, as installed.
        std::error_code error;
        if (!fs::exists(root + "/etc/skel")) {
            fs::copy("/etc/skel", root + "/etc/skel", fs::copy_options::recursive, error);
            fs::create_directories(root + "/etc/skel");
        }
        for (const char* installed :
             {"/etc/adduser.conf", "/etc/login.defs", "/etc/pam.d", "/etc/security"})
            if (fs::exists(installed) && !fs::exists(root + installed))
                fs::copy(installed, root + installed, fs::copy_options::recursive, error);
        // adduser sets the new user's name with chfn, which asks PAM; this container has
        // no login stack, so it lets root through.
        write(root + "/etc/pam.d/chfn",
              "auth sufficient pam_permit.so\naccount sufficient pam_permit.so\n"
              "session sufficient pam_permit.so\n");
        const Ran added =
            inside({"/usr/sbin/adduser", "--quiet", "--disabled-password", "--gecos", "", name});
        EXPECT_TRUE(added.succeeded) << added.output;
        const Ran id = inside({"/usr/bin/id", "-u", name});
        if (!id.succeeded)
            throw std::runtime_error("adduser made no user " + name + ": " + id.output);
        struct stat home {};
        EXPECT_EQ(::stat((root + "/home/" + name).c_str(), &home), 0);
        EXPECT_EQ(home.st_mode & 07777, 0700u) << "adduser made /home/" << name << " otherwise";
        return {static_cast<uid_t>(std::stoul(id.output)), helperGroup};
    }

    // A shell command run in the container as `user` (root when none).
    Ran shell(const std::string& command, std::optional<std::pair<uid_t, gid_t>> user = {}) {
        return inside({"/bin/sh", "-c", command}, user);
    }

    // A whole-computer backup of a fresh mount as `user` (root when none), restored;
    // checks that every file the user may read in the snapshot came back whole and
    // gives the backup's sentence on what it could not read.
    std::string backUpAs(const std::string& name, std::optional<std::pair<uid_t, gid_t>> user,
                         bool readLive = false) {
        SCOPED_TRACE(name);
        const auto snapshot = mountAs(user, readLive);
        if (!snapshot) return {};
        const std::string backup = "/var/tmp/" + name + "-backup";
        const std::string restored = "/var/tmp/" + name + "-restored";
        const std::vector<std::string> leftOut{"/usr", programsInside, "/var/tmp"};
        std::vector<std::string> arguments{backupProgram, view(*snapshot), backup, restored};
        arguments.insert(arguments.end(), leftOut.begin(), leftOut.end());
        const Ran backedUp = inside(arguments, user, wholeBackupLimit);
        EXPECT_TRUE(backedUp.succeeded) << backedUp.output;
        const std::vector<std::string> lines = nonEmptyLines(backedUp.output);
        EXPECT_EQ(lines.size(), 3u) << backedUp.output;
        if (lines.size() != 3) return {};
        EXPECT_THAT(lines[2], ::testing::MatchesRegex("restored [0-9]+ files, 0 failures"));
        const Ran compared = compareRestored(view(*snapshot), restored,
                                             {"/etc", "/home", "/root", "/srv"}, leftOut, user);
        EXPECT_THAT(compared.output, ::testing::MatchesRegex("compared [1-9][0-9]*\n"));
        const Ran given = giveBack(*snapshot, user);
        EXPECT_TRUE(given.succeeded) << given.output;
        return lines[1];
    }

    // Sets the access list of the container's `path` (as setfacl writes it).
    void setAccessList(const std::string& path, const std::string& list) {
        acl_t acl = ::acl_from_text(list.c_str());
        ASSERT_NE(acl, nullptr) << list;
        const int set = ::acl_set_file((root + path).c_str(), ACL_TYPE_ACCESS, acl);
        ::acl_free(acl);
        ASSERT_EQ(set, 0) << path;
    }

    // The first line of a file in the container, or "" when it cannot be read.
    std::string firstLine(const std::string& path) {
        std::ifstream file(root + path);
        std::string line;
        std::getline(file, line);
        return line;
    }
};

TEST_P(PrivateHomes, EveryMembersWholeComputerBackupHoldsTheSubvolumesInPrivateHomes) {
    const auto nina = addUser("u94a");
    const auto omar = addUser("u94b");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    write(root + "/etc/secret", "only root\n");
    ::chmod((root + "/etc/secret").c_str(), 0600);
    // Nina's own subvolumes, in her home and one folder deeper; root's in Omar's home.
    ASSERT_TRUE(
        shell("cd /home/u94a && btrfs subvolume create mine && echo mine > mine/note && mkdir VMs "
              "&& btrfs subvolume create VMs/win && echo disk > VMs/win/disk",
              nina)
            .succeeded);
    ASSERT_TRUE(shell("cd /home/u94b && btrfs subvolume create system && echo system > "
                      "system/file && mkdir -m 0700 deeper && chown u94b deeper && btrfs "
                      "subvolume create deeper/kept && echo kept > deeper/kept/file && chmod 0644 "
                      "system/file deeper/kept/file")
                    .succeeded);

    // Places Omar may read through access lists alone: Pia's closed home opened to him
    // by name, and a root folder 0700 opened to his group (the helper's, which he
    // holds as he asks); and Quinn's open home closed to him by name, with more
    // subvolumes than a mount snapshots.
    const auto pia = addUser("u94c");
    const auto quinn = addUser("u94d");
    const std::string omarID = std::to_string(omar.first);
    setAccessList("/home/u94c", "u::rwx,u:" + omarID + ":r-x,g::---,m::r-x,o::---");
    ASSERT_TRUE(shell("cd /home/u94c && btrfs subvolume create 'Divorce papers 2026' && echo draft "
                      "> 'Divorce papers 2026/draft.txt' && chmod 0644 'Divorce papers "
                      "2026/draft.txt'",
                      pia)
                    .succeeded);
    ASSERT_TRUE(shell("mkdir -m 0700 /srv/proj && btrfs subvolume create /srv/proj/plan && echo "
                      "plan > /srv/proj/plan/file && chmod 0644 /srv/proj/plan/file")
                    .succeeded);
    setAccessList("/srv/proj",
                  "u::rwx,g::---,g:" + std::to_string(helperGroup) + ":r-x,m::r-x,o::---");
    EXPECT_EQ(inside({"/usr/bin/cat", "/home/u94c/Divorce papers 2026/draft.txt"}, omar).output,
              "draft\n");
    EXPECT_EQ(inside({"/usr/bin/cat", "/srv/proj/plan/file"}, omar).output, "plan\n");

    // Files whose paths a restore takes (4,060 to 4,096 counted bytes below the restore
    // folder) while the helper's view in front of them takes the whole path past the
    // longest one a call walks: every backup stores them and puts them back.
    const std::vector<std::size_t> longPaths = {4060, 4070, 4080, 4090, 4096};
    const std::size_t aboveLong = std::string("opt/long/").size();
    fs::create_directories(root + "/opt/long");
    for (const std::size_t counted : longPaths)
        tandrel::testing::makeLongPathFile(root + "/opt/long", counted, aboveLong);
    const auto longPathsCameBack = [&](const std::string& restored) {
        for (const std::size_t counted : longPaths)
            EXPECT_EQ(tandrel::testing::readLongPathFile(root + restored + "/opt/long", counted,
                                                         aboveLong),
                      tandrel::testing::longPathContent(counted))
                << restored << ": " << counted << " counted bytes";
    };

    // Each member's backup holds their own subvolumes' files; another member's
    // closed home is named as unreadable, not taken for empty.
    const std::string ninaLeft = backUpAs("u94a", nina);
    longPathsCameBack("/var/tmp/u94a-restored");
    EXPECT_EQ(firstLine("/var/tmp/u94a-restored/home/u94a/mine/note"), "mine");
    EXPECT_EQ(firstLine("/var/tmp/u94a-restored/home/u94a/VMs/win/disk"), "disk");
    EXPECT_THAT(ninaLeft, ::testing::HasSubstr("you do not have permission to read it"));
    // Quinn's are there for Omar's backup alone: everyone else may list them.
    ASSERT_TRUE(shell("chmod 0755 /home/u94d && cd /home/u94d && for i in $(seq 70); do btrfs "
                      "subvolume create Private-$i >/dev/null || exit 1; done",
                      quinn)
                    .succeeded);
    setAccessList("/home/u94d", "u::rwx,u:" + omarID + ":---,g::r-x,m::r-x,o::r-x");
    EXPECT_FALSE(inside({"/usr/bin/ls", "/home/u94d"}, omar).succeeded);
    const std::string omarLeft = backUpAs("u94b", omar);
    EXPECT_EQ(firstLine("/var/tmp/u94b-restored/home/u94b/system/file"), "system");
    EXPECT_EQ(firstLine("/var/tmp/u94b-restored/home/u94b/deeper/kept/file"), "kept");
    EXPECT_FALSE(fs::exists(root + "/var/tmp/u94b-restored/home/u94a/mine"));
    EXPECT_THAT(omarLeft, ::testing::HasSubstr("you do not have permission to read it"));
    // What access lists open to him is in his backup, file for file; nothing of what
    // one closes to him is named to him or in it.
    EXPECT_EQ(firstLine("/var/tmp/u94b-restored/home/u94c/Divorce papers 2026/draft.txt"), "draft");
    EXPECT_EQ(firstLine("/var/tmp/u94b-restored/srv/proj/plan/file"), "plan");
    EXPECT_THAT(saidMounting, ::testing::Not(::testing::HasSubstr("u94d")));
    EXPECT_FALSE(fs::exists(root + "/var/tmp/u94b-restored/home/u94d/Private-1"));
    ASSERT_TRUE(shell("btrfs subvolume delete /home/u94d/Private-* >/dev/null").succeeded);
    // Root's holds them all.
    backUpAs("root", std::nullopt);
    longPathsCameBack("/var/tmp/root-restored");
    for (const auto& [path, line] :
         std::vector<std::pair<std::string, std::string>>{{"/home/u94a/mine/note", "mine"},
                                                          {"/home/u94a/VMs/win/disk", "disk"},
                                                          {"/home/u94b/system/file", "system"},
                                                          {"/home/u94b/deeper/kept/file", "kept"},
                                                          {"/etc/secret", "only root"}})
        EXPECT_EQ(firstLine("/var/tmp/root-restored" + path), line) << path;

    // The layout changes nothing of what follows, which takes a while (every mount
    // waits for its snapshots' commits): once is enough.
    if (GetParam() != Layout::flat) return;

    // A subvolume one member makes and removes over and over fails none of another
    // member's mounts. A short pause between rounds leaves the file system time to
    // commit the mounts' snapshots.
    ASSERT_TRUE(
        shell("cd /home/u94b && (while [ ! -e /var/tmp/stop94 ]; do btrfs subvolume create c; "
              "rmdir c; sleep 0.02; done) >/dev/null 2>&1 </dev/null &",
              omar)
            .succeeded);
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        const auto folder = mountAs(nina);
        if (!folder) {
            ++failed;
            continue;
        }
        EXPECT_THAT(saidMounting, ::testing::Not(::testing::HasSubstr("left out")));
        const Ran given = giveBack(*folder, nina);
        EXPECT_TRUE(given.succeeded) << given.output << journal();
    }
    write(root + "/var/tmp/stop94", "");
    EXPECT_EQ(failed, 0) << journal();

    // A folder name with a line feed reaches the journal as one quoted entry, which
    // cannot pass for a line of the helper's own. Past the most snapshots a mount
    // makes of one other account, it is read as it is and named.
    const std::string forged = "Unmounted and deleted the snapshot tandrel-2020-01-01-000000";
    ASSERT_TRUE(
        shell("cd /home/u94a && for i in $(seq 10); do btrfs subvolume create s$i; done && btrfs "
              "subvolume create \"$(printf 'x\\n" +
                  forged + "')\"",
              nina)
            .succeeded);
    const auto mounted = mountAs(std::nullopt, true);
    ASSERT_TRUE(mounted);
    EXPECT_THAT(saidMounting, ::testing::HasSubstr("/home/u94a/x\n" + forged));
    const std::string said = journal();
    EXPECT_THAT(said, ::testing::HasSubstr("\"/home/u94a/x\\x0A" + forged + "\""));
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith(forged))) << line;
    const Ran given = giveBack(*mounted, std::nullopt);
    EXPECT_TRUE(given.succeeded) << given.output << journal();
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrivateHomes,
                         ::testing::Values(Layout::flat, Layout::ubuntu, Layout::openSUSE), nameOf);

// Thousands of subvolumes in the stores never read, a member with more subvolumes of
// his own than a mount snapshots, one subvolume below a path of nearly 4 KB, and a home
// closed to everyone else, on the flat and the @/@home layouts: nothing is left
// silently empty, and nothing of one person's closed places reaches another's view.
class CrowdedHomes : public PrivateHomes {
protected:
    // Every subvolume takes a tree of its own, and thousands take some room; a member's
    // 700 MiB file takes room in each snapshot that holds a version of it.
    off_t imageBytes() const override { return off_t{4} << 30; }

    // Subvolumes `prefix`0 … `prefix`(count - 1) in the container's folder `folder`, or
    // `nested` folders "d" deeper (made on the way, past any path's length), made by
    // `user` with the kernel's own call: thousands in well under a second.
    void makeSubvolumesAs(std::pair<uid_t, gid_t> user, const std::string& folder,
                          const std::string& prefix, int count, int nested = 0) {
        std::vector<btrfs_ioctl_vol_args> names(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            (prefix + std::to_string(i))
                .copy(names[static_cast<std::size_t>(i)].name, BTRFS_PATH_NAME_MAX);
        const std::string at = root + folder;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 ||
                ::setuid(user.first) != 0)
                ::_exit(2);
            int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 0; i < nested && fd >= 0; ++i) {
                if (::mkdirat(fd, "d", 0755) != 0 && errno != EEXIST) ::_exit(5);
                const int deeper = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(fd);
                fd = deeper;
            }
            if (fd < 0) ::_exit(3);
            for (auto& name : names)
                if (::ioctl(fd, BTRFS_IOC_SUBVOL_CREATE, &name) != 0) ::_exit(4);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << folder << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
};

TEST_P(CrowdedHomes, NoSubvolumeIsSilentlyEmptyAndNothingOfAClosedHomeReachesAnotherMember) {
    const auto ada = addUser("u101a");
    const auto bo = addUser("u101b");
    const auto cy = addUser("u101c");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    // Bo's 70 subvolumes of his own; then Ada's work in her home, open to everyone for
    // now; Cy's papers in her home, closed as adduser made it.
    ASSERT_TRUE(shell("mkdir -p /home/u101b/many /home/u101b/.cache/box", bo).succeeded);
    makeSubvolumesAs(bo, "/home/u101b/many", "s", 70);
    ASSERT_TRUE(shell("chmod 0755 /home/u101a && cd /home/u101a && btrfs subvolume create work "
                      "&& echo draft > work/draft",
                      ada)
                    .succeeded);
    ASSERT_TRUE(shell("cd /home/u101c && btrfs subvolume create 'Divorce papers 2026' && echo "
                      "private > 'Divorce papers 2026/letter'",
                      cy)
                    .succeeded);
    // Thousands in the stores never read: Bo's cache, and root's container layers.
    makeSubvolumesAs(bo, "/home/u101b/.cache/box", "c", 4100);
    fs::create_directories(root + "/var/lib/docker/btrfs/subvolumes");
    makeSubvolumesAs({0, 0}, "/var/lib/docker/btrfs/subvolumes", "layer", 4100);
    // Made after them: Ada's disk image one folder deeper and a subvolume below a path
    // of 3.9 KB, longer than the kernel's lookup for ordinary users tells; root's
    // images.
    std::string deep = "/home/u101a/deep";
    for (char letter = 'a'; letter < 'p'; ++letter)
        deep += "/" + std::string(250, letter);
    deep += "/" + std::string(120, 'z');
    ASSERT_GT(deep.size(), 3900u);
    ASSERT_TRUE(shell("cd /home/u101a && mkdir VMs && btrfs subvolume create VMs/win && echo "
                      "disk > VMs/win/disk && mkdir -p " +
                          deep + " && btrfs subvolume create " + deep + "/inner && echo deep > " +
                          deep + "/inner/file",
                      ada)
                    .succeeded);
    makeSubvolume(root + "/var/lib/libvirt/images");
    write(root + "/var/lib/libvirt/images/guest.img", "guest\n");

    // Ada's backup holds her subvolumes, the one below the long path too.
    backUpAs("u101a", ada);
    EXPECT_EQ(firstLine("/var/tmp/u101a-restored/home/u101a/VMs/win/disk"), "disk");
    EXPECT_EQ(firstLine("/var/tmp/u101a-restored/home/u101a/work/draft"), "draft");
    EXPECT_EQ(firstLine("/var/tmp/u101a-restored" + deep + "/inner/file"), "deep") << journal();
    EXPECT_THAT(saidLeftOut, ::testing::Not(::testing::Contains(::testing::HasSubstr("u101c"))));
    // Root's holds everyone's, and root's images made after the thousands of layers.
    backUpAs("root", std::nullopt, true);
    for (const auto& [path, line] : std::vector<std::pair<std::string, std::string>>{
             {"/var/lib/libvirt/images/guest.img", "guest"},
             {"/home/u101a/VMs/win/disk", "disk"},
             {"/home/u101c/Divorce papers 2026/letter", "private"}})
        EXPECT_EQ(firstLine("/var/tmp/root-restored" + path), line) << path;

    // Bo holds a mount. Cy's closed home is named neither in his reply nor anywhere in
    // the system's table of mounts, where his view has no entry at all; Ada's work,
    // which has no snapshot left once his own and the system's have theirs, is named as
    // left out rather than read as it is.
    const auto held = mountAs(bo, true);
    ASSERT_TRUE(held);
    const std::string folder = *held;
    EXPECT_THAT(saidMounting, ::testing::Not(::testing::HasSubstr("u101c")));
    EXPECT_THAT(saidLeftOut, ::testing::Contains("/home/u101a/work"));
    // Read by another account, as any may.
    for (const std::string& text : {folder, std::string("u101c")})
        EXPECT_EQ(inside({"/usr/bin/grep", "-c", "-F", text, "/proc/self/mountinfo"}, ada).output,
                  "0\n")
            << text;
    // Ada closes her home and writes in her work: refused to Bo live and through his
    // mount alike.
    ASSERT_TRUE(
        shell("chmod 0700 /home/u101a && echo secret > /home/u101a/work/new-secret.txt", ada)
            .succeeded);
    EXPECT_FALSE(inside({"/usr/bin/cat", "/home/u101a/work/new-secret.txt"}, bo).succeeded);
    const Ran through =
        inside({"/usr/bin/cat", view(folder) + "/home/u101a/work/new-secret.txt"}, bo);
    EXPECT_FALSE(through.succeeded) << through.output;
    // Still his, held all along.
    EXPECT_TRUE(inside({"/usr/bin/test", "-d", view(folder) + "/home/u101a"}, bo).succeeded);
    const Ran given = giveBack(folder, bo);
    EXPECT_TRUE(given.succeeded) << given.output;
}

// Homes as adduser makes them: Bo's heap of subvolumes in his closed home, made
// before Ada's, takes none of her room; Cy's home, which others may pass through but
// not list (0711, then opened to Bo alone by an access list that lets him pass), names
// nothing in any account's table of mounts while Bo's mount is held; and Ada's folder
// of virtual machines renamed back and forth while her mounts are made is, in each,
// whole under one name or the other, or named as left out.
TEST_P(CrowdedHomes, PassableHomesRenamesAndAnothersHeapLeaveAMembersOwnWholeOrNamed) {
    const auto ada = addUser("u111a");
    const auto bo = addUser("u111b");
    const auto cy = addUser("u111c");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    ASSERT_TRUE(shell("chmod 0711 /home/u111c && cd /home/u111c && btrfs subvolume create "
                      "'Divorce papers 2026' && echo private > 'Divorce papers 2026/letter'",
                      cy)
                    .succeeded);
    ASSERT_TRUE(shell("mkdir /home/u111b/heap", bo).succeeded);
    makeSubvolumesAs(bo, "/home/u111b/heap", "s", 4100);
    ASSERT_TRUE(shell("cd /home/u111a && mkdir VMs && btrfs subvolume create VMs/win && echo "
                      "disk > VMs/win/disk",
                      ada)
                    .succeeded);

    backUpAs("u111a", ada);
    EXPECT_EQ(firstLine("/var/tmp/u111a-restored/home/u111a/VMs/win/disk"), "disk");
    EXPECT_THAT(saidLeftOut, ::testing::IsEmpty());

    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened to Bo" : "0711");
        if (opened)
            setAccessList("/home/u111c",
                          "u::rwx,u:" + std::to_string(bo.first) + ":--x,g::---,m::--x,o::--x");
        // His heap past the snapshots is read as it is.
        const auto held = mountAs(bo, true);
        ASSERT_TRUE(held);
        EXPECT_THAT(saidMounting, ::testing::Not(::testing::HasSubstr("Divorce")));
        for (const auto& reader : {ada, bo}) {
            const Ran table =
                inside({"/usr/bin/grep", "-c", "Divorce", "/proc/self/mountinfo"}, reader);
            EXPECT_EQ(table.output, "0\n");
        }
        EXPECT_TRUE(giveBack(*held, bo).succeeded);
    }

    // Bo holds as many mounts as he may, each reading thousands of his subvolumes below
    // long names as they are: none enters the system's table of mounts, so root still
    // mounts and Ada still backs up; and once his programs end, everything is given back.
    const std::string tableBefore = inside({"/usr/bin/wc", "-l", "/proc/1/mountinfo"}).output;
    std::vector<std::string> his;
    for (int i = 0; i < 2; ++i) {
        const auto held = mountAs(bo, true);
        ASSERT_TRUE(held);
        his.push_back(*held);
    }
    EXPECT_EQ(inside({"/usr/bin/wc", "-l", "/proc/1/mountinfo"}).output, tableBefore);
    const Ran tmpfs = shell(
        "mkdir -p /var/tmp/more && mount -t tmpfs tmpfs /var/tmp/more && umount "
        "/var/tmp/more",
        std::nullopt);
    EXPECT_TRUE(tmpfs.succeeded) << tmpfs.output;
    backUpAs("u111a-beside", ada);
    EXPECT_EQ(firstLine("/var/tmp/u111a-beside-restored/home/u111a/VMs/win/disk"), "disk");
    for (const std::string& folder : his)
        fs::remove(root + heldBy[folder]);
    // The helper's sweep, once a minute, finds their holders gone: looked at once Ada's
    // mounts below are made and given back, which the wait for it need not hold up.
    const auto sweptBy = std::chrono::steady_clock::now() + 150s;

    ASSERT_TRUE(shell("cd /home/u111a && (while [ ! -e /var/tmp/stop111 ]; do mv VMs VMs-old; "
                      "mv VMs-old VMs; done) >/dev/null 2>&1 </dev/null &",
                      ada)
                    .succeeded);
    int whole = 0;
    for (int i = 0; i < 10; ++i) {
        const auto folder = mountAs(ada);
        if (!folder) continue;
        bool isWhole = false;
        for (const char* name : {"VMs", "VMs-old"})
            isWhole =
                isWhole ||
                inside({"/usr/bin/cat", view(*folder) + "/home/u111a/" + name + "/win/disk"}, ada)
                        .output == "disk\n";
        const bool named = std::any_of(
            saidLeftOut.begin(), saidLeftOut.end(),
            [](const std::string& place) { return place.starts_with("/home/u111a/VMs"); });
        EXPECT_TRUE(isWhole || named) << "mount " << i << ": " << saidMounting;
        whole += isWhole ? 1 : 0;
        EXPECT_TRUE(giveBack(*folder, ada).succeeded);
    }
    write(root + "/var/tmp/stop111", "");
    std::cout << "whole in " << whole << " of 10 mounts during a rename loop\n";

    while (std::chrono::steady_clock::now() < sweptBy &&
           !inside({"/usr/bin/ls", "-A", "/.tandrel-snapshots"}).output.empty())
        std::this_thread::sleep_for(1s);
    EXPECT_EQ(inside({"/usr/bin/ls", "-A", "/.tandrel-snapshots"}).output, "") << journal();
}

// Bob's own heap of 10,000 subvolumes beside alice's draft, in a subvolume of her closed
// home opened to him by an access list, and carol's 3,000 subvolumes of one file each:
// his backup names her draft's place first, as past the most snapshots one backup takes
// (never as unread: he reads it every day), and counts his heap by its folder; root's,
// which reads them all, names carol's places left out beside the heap.
TEST_P(CrowdedHomes, AMembersOwnHeapLeavesWhatOthersOpenToHimNamedForTheTrueReason) {
    const auto alice = addUser("u141a");
    const auto bob = addUser("u141b");
    const auto carol = addUser("u141c");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    ASSERT_TRUE(shell("mkdir /home/u141b/heap", bob).succeeded);
    makeSubvolumesAs(bob, "/home/u141b/heap", "s", 10000);
    const std::string draft = "/home/u141a/Divorce papers 2026";
    ASSERT_TRUE(shell("cd /home/u141a && btrfs subvolume create 'Divorce papers 2026' && echo "
                      "draft > 'Divorce papers 2026/draft.txt'",
                      alice)
                    .succeeded);
    setAccessList("/home/u141a",
                  "u::rwx,u:" + std::to_string(bob.first) + ":r-x,g::---,m::r-x,o::---");
    ASSERT_TRUE(inside({"/usr/bin/cat", draft + "/draft.txt"}, bob).succeeded);
    ASSERT_TRUE(shell("mkdir /home/u141c/papers", carol).succeeded);
    makeSubvolumesAs(carol, "/home/u141c/papers", "p", 3000);
    ASSERT_TRUE(shell("for i in $(seq 0 2999); do echo $i > /home/u141c/papers/p$i/f; done", carol)
                    .succeeded);

    const std::string said = backUpAs("u141b", bob, true);
    const bool restored = firstLine("/var/tmp/u141b-restored" + draft + "/draft.txt") == "draft";
    const bool named =
        !saidLeftOut.empty() && saidLeftOut.front() == draft && saidWhy[draft] == "snapshots";
    EXPECT_TRUE(restored || named) << said << "\n" << saidMounting.substr(0, 2000);
    for (const auto& [place, why] : saidWhy)
        if (place.starts_with("/home/u141b/heap/")) {
            EXPECT_EQ(why, "places") << place;
        }
    EXPECT_THAT(saidCounted, ::testing::Contains(::testing::EndsWith(": /home/u141b/heap")));

    backUpAs("root", std::nullopt, true);
    std::size_t carolsBack = 0;
    for (int i = 0; i < 3000; ++i)
        if (firstLine("/var/tmp/root-restored/home/u141c/papers/p" + std::to_string(i) + "/f") ==
            std::to_string(i))
            ++carolsBack;
    const auto carols = std::count_if(
        saidLeftOut.begin(), saidLeftOut.end(),
        [](const std::string& place) { return place.starts_with("/home/u141c/papers/p"); });
    std::cout << "root's backup restored " << carolsBack << " of carol's 3000 places and named "
              << carols << " of those left out\n";
    if (carolsBack < 3000) {
        EXPECT_GT(carols, 0) << saidMounting.substr(0, 2000);
    }
}

// An outsider, outside the helper's group, reads every table of mounts under /proc (each
// process's and each thread's) as fast as she can while views are built, for a member
// (names in his 0700 home, and in a home opened to him by an access list) and for root:
// she finds no name of theirs in any.
TEST_P(CrowdedHomes, AnOutsiderScanningEveryTableOfMountsFindsNoNameOfAViewBeingBuilt) {
    const auto bo = addUser("u123b");
    const auto cy = addUser("u123c");
    const auto nina = addUser("u123n");
    const Ran group = inside({"/usr/bin/id", "-g", "u123n"});
    ASSERT_TRUE(group.succeeded);
    const std::pair<uid_t, gid_t> outsider{nina.first,
                                           static_cast<gid_t>(std::stoul(group.output))};
    ::chmod((root + "/var/tmp").c_str(), 01777);
    ASSERT_TRUE(shell("mkdir '/home/u123b/Secret project' && btrfs subvolume create "
                      "'/home/u123b/Secret project/s-first'",
                      bo)
                    .succeeded);
    // Enough of them that building each view takes a while.
    makeSubvolumesAs(bo, "/home/u123b/Secret project", "Secret-", 300);
    ASSERT_TRUE(
        shell("cd /home/u123c && btrfs subvolume create 'Divorce papers 2026'", cy).succeeded);
    setAccessList("/home/u123c",
                  "u::rwx,u:" + std::to_string(bo.first) + ":r-x,g::---,m::r-x,o::---");

    ASSERT_TRUE(shell("(n=0; while [ ! -e /var/tmp/stop123 ]; do cat /proc/[0-9]*/mountinfo "
                      "/proc/[0-9]*/task/[0-9]*/mountinfo 2>/dev/null | grep -E "
                      "'Secret|Divorce|u123'; n=$((n+1)); echo $n > /var/tmp/scans123; done) "
                      ">/var/tmp/seen123 2>&1 </dev/null &",
                      outsider)
                    .succeeded);
    int made = 0;
    for (int i = 0; i < 10; ++i) {
        const std::optional<std::pair<uid_t, gid_t>> asker =
            i % 3 == 2 ? std::nullopt : std::optional(bo);
        const auto folder = mountAs(asker, true);
        if (!folder) continue;
        ++made;
        EXPECT_TRUE(giveBack(*folder, asker).succeeded);
    }
    write(root + "/var/tmp/stop123", "");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(made, 10);
    EXPECT_EQ(firstLine("/var/tmp/seen123"), "");
    const std::string scans = firstLine("/var/tmp/scans123");
    EXPECT_GT(scans.empty() ? 0 : std::stoi(scans), 10);
    std::cout << "the outsider scanned every table of mounts " << scans
              << " times while 10 views were built\n";
}

// A member's mount of a layout that costs long to walk (1,500 nested folders, 20,000
// subvolumes at their end, all his own, made without privilege in a second) holds up
// no one else: another member's snapshot is mounted within a minute while his is made,
// and his ends within the helper's bound, mounted or with the sentence that names it.
TEST_P(CrowdedHomes, AnotherMembersSlowMountHoldsUpNoOnesSnapshot) {
    const auto ada = addUser("u123e");
    const auto bo = addUser("u123f");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    std::string deep = "/home/u123f";
    for (int i = 0; i < 1500; ++i)
        deep += "/d";
    ASSERT_TRUE(shell("mkdir -p " + deep, bo).succeeded);
    makeSubvolumesAs(bo, deep, "s", 20000);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(inside({"/bin/sh", "-c",
                        probeProgram + " hold /var/tmp/held-slow >/dev/null 2>&1 </dev/null &"},
                       bo)
                    .succeeded);
    std::this_thread::sleep_for(3s);
    const auto asked = std::chrono::steady_clock::now();
    const auto hers = mountAs(ada);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(hers);
    EXPECT_LT(took.count(), 60.0);
    EXPECT_TRUE(giveBack(*hers, ada).succeeded);

    const auto deadline = started + 180s;
    while (!fs::exists(root + "/var/tmp/held-slow") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    const auto his = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    const std::string said = firstLine("/var/tmp/held-slow");
    std::cout << "her snapshot was mounted in " << took.count() << " s while his was made; his "
              << "ended after " << his.count() << " s: " << said << "\n";
    EXPECT_LT(his.count(), 120.0);
    EXPECT_THAT(said, ::testing::AnyOf(::testing::StartsWith("/run/tandrel-helper/snapshots/"),
                                       ::testing::HasSubstr("took longer than the 90 seconds")));
    if (said.starts_with("/")) {
        EXPECT_TRUE(giveBack(said, bo).succeeded);
    }
    fs::remove(root + "/var/tmp/held-slow");
}

// Crowded homes whose cases time one account's mounts against another's: run with
// nothing else beside them, as TimedUnderSystemd.
class TimedCrowdedHomes : public CrowdedHomes {};

// Another member's open heap (3,000 nested folders in his 0755 home with 32,768
// subvolumes at their end, made without privilege in seconds), while his own mount of it
// is under way, costs a member's mount and root's through the installed unit a few
// seconds at most beside their time without it.

TEST_P(TimedCrowdedHomes, AnotherMembersOpenHeapCostsOthersMountsAFewSeconds) {
    const auto ada = addUser("u135a");
    const auto bo = addUser("u135b");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    const auto timed = [&](std::optional<std::pair<uid_t, gid_t>> user) {
        const auto started = std::chrono::steady_clock::now();
        const auto folder = mountAs(user, true);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(folder);
        if (folder) {
            EXPECT_TRUE(giveBack(*folder, user).succeeded);
        }
        return seconds;
    };
    const double herAlone = timed(ada);
    const double rootAlone = timed(std::nullopt);

    ASSERT_EQ(::chmod((root + "/home/u135b").c_str(), 0755), 0);
    const auto startedMaking = std::chrono::steady_clock::now();
    makeSubvolumesAs(bo, "/home/u135b", "s", 32768, 3000);
    const double making =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedMaking).count();
    // Committed first: the file system's commit of what he made holds up whoever writes
    // next, the helper or anyone else.
    {
        const FileDescriptor home(
            ::open((root + "/home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::syncfs(home.get()), 0);
    }
    ASSERT_TRUE(inside({"/bin/sh", "-c",
                        probeProgram + " hold /var/tmp/held-heap >/dev/null 2>&1 </dev/null &"},
                       bo)
                    .succeeded);
    std::this_thread::sleep_for(1s);
    const double her = timed(ada);
    const double rootWith = timed(std::nullopt);

    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!fs::exists(root + "/var/tmp/held-heap") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    const std::string his = firstLine("/var/tmp/held-heap");
    const Ran helper = inside({"/bin/sh", "-c",
                               "grep VmHWM /proc/$(systemctl show --property=MainPID --value "
                               "tandrel-helper.service)/status"});
    std::cout << "he made his heap in " << making << " s; her mount took " << her << " s (alone "
              << herAlone << " s), root's " << rootWith << " s (alone " << rootAlone
              << " s); the helper's " << helper.output;
    // About a second more than alone on a machine of its own; room for two cores busy
    // with other work, and still far below the tens of seconds a walk of his every place
    // cost.
    constexpr double besideAHeap = 6;
    EXPECT_LT(her, herAlone + besideAHeap);
    EXPECT_LT(rootWith, rootAlone + besideAHeap);
    EXPECT_THAT(his, ::testing::StartsWith("/run/tandrel-helper/snapshots/"));
    if (his.starts_with("/")) {
        EXPECT_TRUE(giveBack(his, bo).succeeded);
    }
    fs::remove(root + "/var/tmp/held-heap");
}

// Floods of connections an outsider or another member can make (bursts held open,
// threads reconnecting, both), each beside alice's mount through the installed unit on
// the layouts most installs have: she is answered within a second of her time alone,
// three times beside each. The helper takes every connection waiting and judges it by
// its credentials before anything else, so no number of connections ahead of hers in
// the listen queue, held or made again at once, keeps hers waiting. Run with nothing
// else beside them, as TimedUnderSystemd.
class TimedFloods : public OnLayout {};

TEST_P(TimedFloods, AMembersMountStaysWithinASecondOfItsTimeAloneBesideAnyFlood) {
    const std::pair<uid_t, gid_t> member{alice, helperGroup};
    const std::pair<uid_t, gid_t> outsider{carol, static_cast<gid_t>(carol)};
    const std::pair<uid_t, gid_t> listed{bob, static_cast<gid_t>(bob)};
    const auto timedMount = [&] {
        const auto started = std::chrono::steady_clock::now();
        const auto folder = mountAs(member, true);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (folder) {
            EXPECT_TRUE(giveBack(*folder, member).succeeded);
        }
        return seconds;
    };
    double alone = 0;
    for (int i = 0; i < 3; ++i)
        alone = std::max(alone, timedMount());
    ::chmod((root + "/var/tmp").c_str(), 01777);

    // One probe's flood: as whom, which kind (see Probe.cpp) and how many.
    struct Flooding {
        std::pair<uid_t, gid_t> who;
        std::string kind;
        int count;
    };
    const struct {
        const char* what;
        std::vector<Flooding> floods;
    } cases[] = {
        {"an outsider re-opening 600 connections at once while 64 threads reconnect",
         {{outsider, "burst", 600}, {outsider, "flood", 64}}},
        {"another member's 128 reconnecting threads beside an outsider's 600 held connections",
         {{listed, "flood", 128}, {outsider, "held", 600}}},
    };
    int floods = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> files;
        for (const Flooding& flooding : c.floods) {
            const std::string file = "/var/tmp/flood-" + std::to_string(++floods);
            write(root + file, "");
            ::chmod((root + file).c_str(), 0666);
            EXPECT_TRUE(inside({"/bin/sh", "-c",
                                tandrel::testing::shellWord(probeProgram) + " " + flooding.kind +
                                    " " + std::to_string(flooding.count) + " " + file +
                                    " >/dev/null 2>&1 </dev/null &"},
                               flooding.who)
                            .succeeded);
            files.push_back(file);
        }
        // Under way: each probe's connections all made once. Bounded against a hang only.
        for (const std::string& file : files) {
            const auto hangBound = std::chrono::steady_clock::now() + 300s;
            while (!fs::exists(root + file + ".going") &&
                   std::chrono::steady_clock::now() < hangBound)
                std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(fs::exists(root + file + ".going")) << file << " never got under way";
        }
        double beside = 0;
        for (int i = 0; i < 3; ++i) {
            const double once = timedMount();
            EXPECT_LT(once, alone + 1) << "run " << i + 1;
            beside = std::max(beside, once);
        }
        long made = 0;
        for (const std::string& file : files) {
            fs::remove(root + file);
            const auto hangBound = std::chrono::steady_clock::now() + 300s;
            while (!fs::exists(root + file + ".made") &&
                   std::chrono::steady_clock::now() < hangBound)
                std::this_thread::sleep_for(100ms);
            long count = 0;
            long shortestKept = -1;
            std::istringstream(textOf(root + file + ".made")) >> count >> shortestKept;
            EXPECT_GT(count, 0) << file << " did not end once called off";
            made += count;
            // Each refused (or silent) connection kept a while before it was closed:
            // what keeps a flood of connections made again at once from taking the
            // machine from the members being served.
            EXPECT_GE(shortestKept, std::chrono::milliseconds(HelperServer::refusedHeldFor).count())
                << file;
        }
        std::cout << "alice's mount took at most " << alone << " s alone and " << beside
                  << " s beside " << c.what << " (" << made << " connections)\n";
        EXPECT_GT(made, 600);
    }
}

// A member's process keeps every view it is given open, and a descriptor of its /home,
// gives each mount back and asks again, 100 times, while another member replaces her
// 700 MiB file between its first rounds: each given-back view still open counts against
// him, so he holds no more than the helper's limit, every version of her file he could
// pin together still fits, and her writes and her whole-computer backup succeed while he
// holds them all.
TEST_P(CrowdedHomes, AMemberKeepingGivenBackViewsOpenCostsAnotherNeitherHerWritesNorHerBackup) {
    const auto ada = addUser("u123g");
    const auto bo = addUser("u123h");
    ::chmod((root + "/var/tmp").c_str(), 01777);
    const std::string write700 =
        "dd if=/dev/zero of=/home/u123g/disk.img bs=1M count=700 conv=fsync status=none";
    ASSERT_TRUE(shell(write700, ada).succeeded);

    // His rounds are asked one line at a time through a pipe his process reads.
    const std::string asked = "/var/tmp/hoard-in";
    const std::string kept = "/var/tmp/hoarded";
    ASSERT_EQ(::mkfifo((root + asked).c_str(), 0600), 0);
    ASSERT_EQ(::chown((root + asked).c_str(), bo.first, bo.second), 0);
    ASSERT_TRUE(shell(tandrel::testing::shellWord(probeProgram) + " hoard " + kept + " <" + asked +
                          " >/dev/null 2>/tmp/hoard.err &",
                      bo)
                    .succeeded);
    std::ofstream rounds(root + asked);
    ASSERT_TRUE(rounds.good());
    // Read from this side: a process entered into the container ten times a second for
    // minutes was a sixth of the case's processor time.
    const auto linesOf = [&] { return nonEmptyLines(textOf(root + kept)); };
    std::vector<std::string> said;
    for (int round = 1; round <= 100; ++round) {
        rounds << "round\n" << std::flush;
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while ((said = linesOf()).size() < static_cast<std::size_t>(round) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(said.size(), static_cast<std::size_t>(round))
            << inside({"/usr/bin/cat", "/tmp/hoard.err"}).output << journal();
        // Replaced while the versions his views hold could fill the volume many times.
        if (round <= 6) {
            const Ran replaced = shell(write700, ada);
            EXPECT_TRUE(replaced.succeeded) << "round " << round << ": " << replaced.output
                                            << inside({"/usr/bin/df", "-m", "/home"}).output;
        }
    }
    rounds.close();
    const auto keptViews = std::count_if(said.begin(), said.end(), [](const std::string& line) {
        return line.starts_with("kept ");
    });
    EXPECT_EQ(keptViews, 2);
    EXPECT_THAT(said.back(), ::testing::HasSubstr("given back but are still open in a process"));

    // Her whole backup, her 700 MiB file in it, while he still holds every view he got.
    backUpAs("u123g", ada);
    struct stat restored {};
    EXPECT_EQ(::stat((root + "/var/tmp/u123g-restored/home/u123g/disk.img").c_str(), &restored), 0);
    EXPECT_EQ(restored.st_size, off_t{700} << 20);
    fs::remove(root + kept);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrowdedHomes, ::testing::Values(Layout::flat, Layout::ubuntu),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Layouts, TimedCrowdedHomes,
                         ::testing::Values(Layout::flat, Layout::ubuntu), nameOf);
INSTANTIATE_TEST_SUITE_P(Layouts, TimedFloods, ::testing::Values(Layout::flat, Layout::ubuntu),
                         nameOf);

// A whole-computer backup as a member of the helper's group makes it: the snapshot is
// mounted through the installed unit for that user, every file the user may read is
// backed up and restored byte for byte, and the files only root may read are left out
// and named in one sentence, not thousands of lines.
TEST_F(UnderSystemd, AWholeComputerBackupByAMemberOfTheGroupCompletesAndNamesWhatOnlyRootReads) {
    const auto member = std::pair{alice, helperGroup};
    // Made before the snapshot, so that it holds them.
    write(root + "/etc/secret", "only root\n");
    ::chmod((root + "/etc/secret").c_str(), 0600);
    write(root + "/var/lib/dpkg/lock", "");
    ::chmod((root + "/var/lib/dpkg/lock").c_str(), 0640);
    write(root + "/root/.profile", "root's\n");
    ::chmod((root + "/root").c_str(), 0700);
    write(root + "/home/alice/notes.txt", "alice's notes\n");
    ASSERT_EQ(::chown((root + "/home/alice").c_str(), alice, helperGroup), 0);
    ASSERT_EQ(::chown((root + "/home/alice/notes.txt").c_str(), alice, helperGroup), 0);

    const auto mounted = mountAs(member, true);
    ASSERT_TRUE(mounted);
    const std::string snapshot = view(*mounted);
    // What the container binds in from the host is left out, as chosen folders.
    const std::vector<std::string> leftOut{"/usr", programsInside};
    std::vector<std::string> arguments{backupProgram, snapshot, "/home/alice/backup",
                                       "/home/alice/restored"};
    arguments.insert(arguments.end(), leftOut.begin(), leftOut.end());
    const Ran backedUp = inside(arguments, member);
    ASSERT_TRUE(backedUp.succeeded) << backedUp.output;
    const std::vector<std::string> lines = nonEmptyLines(backedUp.output);
    ASSERT_EQ(lines.size(), 3u) << backedUp.output;
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("files [0-9]+, unreadable [0-9]+"));
    // Root's folders are among them, so the count names files, folders, or items where not
    // every one is named.
    EXPECT_THAT(lines[1],
                ::testing::MatchesRegex("[0-9,]+ (items|files|folders|files? and [0-9,]+ "
                                        "folders?) could not be read and are not in this backup: "
                                        ".*you do not have permission to read it.*The next backup "
                                        "tries them again\\."));
    // Root's files the member could read come back as the member's own, without a failure.
    EXPECT_THAT(lines[2], ::testing::MatchesRegex("restored [0-9]+ files, 0 failures"));

    // Every file the member may read came back whole; what only root reads did not.
    const Ran compared = compareRestored(snapshot, "/home/alice/restored",
                                         {"/etc", "/home", "/var"}, leftOut, member);
    EXPECT_THAT(compared.output, ::testing::StartsWith("compared ")) << compared.output;
    EXPECT_THAT(compared.output, ::testing::Not(::testing::StartsWith("compared 0")));
    for (const char* left : {"/etc/secret", "/var/lib/dpkg/lock", "/root/.profile"})
        EXPECT_FALSE(fs::exists(root + "/home/alice/restored" + left)) << left;
    std::ifstream notes(root + "/home/alice/restored/home/alice/notes.txt");
    std::string note;
    std::getline(notes, note);
    EXPECT_EQ(note, "alice's notes");
    EXPECT_TRUE(giveBack(*mounted, member).succeeded);
}

// Carol's chain of 3,000 folders in her open home, deeper than a restore puts back:
// alice's and root's whole-computer backups, each with a login's limit of 1,024 open
// files, complete, bring back what a restore takes and name where the rest was left out.
TEST_F(UnderSystemd, AnotherAccountsDeepChainStopsNoWholeComputerBackup) {
    constexpr uid_t carol = 1002;
    fs::create_directories(root + "/home/carol");
    ::chmod((root + "/home/carol").c_str(), 0755);
    ASSERT_EQ(::chown((root + "/home/carol").c_str(), carol, carol), 0);
    const std::set<std::size_t> filesAt = {1, 200, 509, 510, 3000};
    // Made by carol herself, through descriptors: no shell takes a path that long.
    const pid_t maker = ::fork();
    if (maker == 0) {
        const bool made = ::setgid(carol) == 0 && ::setuid(carol) == 0 && [&] {
            try {
                tandrel::testing::makeChain(root + "/home/carol", 3000, "d", filesAt);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }();
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& [name, user] :
         std::vector<std::pair<std::string, std::optional<std::pair<uid_t, gid_t>>>>{
             {"alice", std::pair{alice, helperGroup}}, {"root", std::nullopt}}) {
        SCOPED_TRACE(name);
        const auto mounted = mountAs(user);
        ASSERT_TRUE(mounted);
        const std::string restored = "/var/tmp/" + name + "-deep-restored";
        std::vector<std::string> arguments{
            "/bin/sh",     "-c",           "ulimit -Sn 1024 && exec \"$0\" \"$@\"",
            backupProgram, view(*mounted), "/var/tmp/" + name + "-deep-backup",
            restored,      "/usr",         programsInside,
            "/var/tmp"};
        const Ran backedUp = inside(arguments, user, wholeBackupLimit);
        ASSERT_TRUE(backedUp.succeeded) << backedUp.output;
        const std::vector<std::string> lines = nonEmptyLines(backedUp.output);
        ASSERT_EQ(lines.size(), 3u) << backedUp.output;
        // "home", "carol" and the chain's folders: the folder at level 510 is the deepest
        // a restore takes (512 names), and the file at level 509 the deepest file; the
        // file at level 510 and the folder at level 511, with all below it, are left out
        // and named, their paths shortened in the middle.
        for (const char* left : {"/\u2026/file-510 (it lies more than 512 folders deep",
                                 "/\u2026/d (it lies more than 512 folders deep"})
            EXPECT_THAT(lines[1], ::testing::HasSubstr(left));
        EXPECT_THAT(lines[1], ::testing::HasSubstr("/home/carol/d/d/d/d/"));
        EXPECT_THAT(lines[1], ::testing::Not(::testing::HasSubstr("could not be read and")));
        EXPECT_THAT(lines[2], ::testing::MatchesRegex("restored [0-9]+ files, 0 failures"));
        for (const std::size_t level : filesAt) {
            const auto content =
                tandrel::testing::readChainFile(root + restored + "/home/carol", level, "d");
            if (level <= 509)
                EXPECT_EQ(content, tandrel::testing::chainFileContent(level)) << level;
            else
                EXPECT_EQ(content, std::nullopt) << level;
        }
        EXPECT_TRUE(giveBack(*mounted, user).succeeded);
    }
}

}  // namespace
}  // namespace tandrel::systemdContainerTests
