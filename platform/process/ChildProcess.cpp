/*
 * Starts a program with posix_spawn, gathers its output through a pipe and waits for it under a
 * deadline, all on the calling thread. run checks the arguments, makes the pipe and lets configure
 * describe the child's streams, signals and process group. It then loops: has the child ended, has
 * the time passed, what is there to read. Reading inside the loop is needed because a child that
 * fills the pipe blocks until someone empties it. Errors found before the child exists are
 * returned as text in startError.
 */
#include "platform/process/ChildProcess.hpp"

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tandrel::ChildProcess {
namespace {

using Clock = std::chrono::steady_clock;

// Spawn attributes and file actions, released however the start goes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would release the same actions and attributes twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Returns 0 or the first error, since every step after a failure is skipped. The file actions run
// in the child in the order added, so the pipe must be copied to 1 and 2 before everything from 3
// up is closed.
int configure(SpawnSetup& setup, int pipeWrite, Capture capture) {
    int error = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture == Capture::standardError) {
        if (!error)
            error = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    } else if (!error) {
        error = posix_spawn_file_actions_adddup2(&setup.actions, pipeWrite, 1);
    }
    if (!error) error = posix_spawn_file_actions_adddup2(&setup.actions, pipeWrite, 2);
    // Nothing of ours reaches the tool: no socket, no folder descriptor.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // A program inherits blocked and ignored signals from whoever starts it. The empty mask and
    // the default actions undo that; otherwise a SIGPIPE ignored here would be ignored in the tool
    // too.
    sigset_t none;
    sigset_t everything;
    sigemptyset(&none);
    sigfillset(&everything);
    // The action of these two signals cannot be changed, so they are left out of the set.
    sigdelset(&everything, SIGKILL);
    sigdelset(&everything, SIGSTOP);
    if (!error) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (!error) error = posix_spawnattr_setsigdefault(&setup.attributes, &everything);
    // Group 0 makes the child the leader of a new group numbered by its own pid. The kill of -pid
    // in run relies on this to reach the child's group and not ours.
    if (!error) error = posix_spawnattr_setpgroup(&setup.attributes, 0);
    // The mask, the default actions and the group set above take effect only with their flags.
    if (!error)
        error = posix_spawnattr_setflags(
            &setup.attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP));
    return error;
}

// Reads until the pipe is empty for now or closed, so `fd` must be nonblocking or this would wait
// beyond the time limit. Bytes over the maximum are still read and then dropped, so a talkative
// child does not stall.
void readAvailable(int fd, std::string& output, std::size_t maximum, bool& open) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = SystemCalls::readSome(fd, buffer, sizeof buffer);
        if (got > 0) {
            // With a maximum of 65536 and 65000 bytes held, a read of 4096 adds 536 and drops
            // 3560. The inner min keeps the subtraction from wrapping.
            const std::size_t room = maximum - std::min(maximum, output.size());
            output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            continue;
        }
        // EAGAIN only means that nothing is there at the moment, so the pipe stays open for a
        // later call.
        if (got == 0 || (got < 0 && errno != EAGAIN)) open = false;
        return;
    }
}

}  // namespace

const std::vector<std::string>& environment() {
    static const std::vector<std::string> variables{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                    "LC_ALL=C"};
    return variables;
}

Result run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeLimit,
           Capture capture, std::size_t maximumOutput) {
    Result result;
    // The order matters: each test makes the element that the next one looks at exist.
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/') {
        result.startError = SystemCalls::errorText(ENOENT);
        return result;
    }
    // The program receives C strings, so an argument with a null character inside would reach it
    // cut short.
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            result.startError = SystemCalls::errorText(EINVAL);
            return result;
        }
    }

    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    if (const int error = SystemCalls::makePipe(readEnd, writeEnd); error != 0) {
        result.startError = SystemCalls::errorText(error);
        return result;
    }
    // Only our end waits for nothing: the tool's writes must block, not fail.
    SystemCalls::setNonBlocking(readEnd.get());

    // These pointers borrow the strings of `arguments` and environment(), which must stay
    // unchanged until posix_spawn returns. Both arrays end with a null pointer, as the call
    // requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment())
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = -1;
    int error = configure(setup, writeEnd.get(), capture);
    if (!error)
        error =
            posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    // Only the child writes; our copy would keep the pipe from ever reaching its end.
    writeEnd.reset();
    if (error) {
        result.startError = SystemCalls::errorText(error);
        return result;
    }

    // The steady clock is not moved by changes to the system time. The deadline is looked at once
    // per round, so the kill can come a little late, by about one wait of 20 ms.
    const auto deadline = Clock::now() + timeLimit;
    bool pipeOpen = true;
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid || (waited < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        // Tested after waitpid, so a child already found to have ended is not reported as timed
        // out.
        if (Clock::now() >= deadline) {
            // The tool may have started others; none of them outlives the limit.
            ::kill(-pid, SIGKILL);
            // The killed child still has to be collected or it would stay as a zombie. A signal
            // arriving here only interrupts the wait, which is then repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            ended = true;
            break;
        }
        // poll returns early on output or when the last writer closes. A child that ends while
        // something else holds the pipe open is noticed at the latest after the 20 ms.
        if (pipeOpen) {
            pollfd watch{readEnd.get(), POLLIN, 0};
            ::poll(&watch, 1, 20);
            readAvailable(readEnd.get(), result.output, maximumOutput, pipeOpen);
        } else {
            // The child may close its output and go on running. Polling the closed pipe would
            // return at once and spin, so the loop sleeps instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // What the tool wrote before it ended; a helper it left behind is not waited for.
    if (pipeOpen) readAvailable(readEnd.get(), result.output, maximumOutput, pipeOpen);
    // The status holds an exit code only after a normal exit; a child ended by a signal keeps the
    // -1.
    if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

}  // namespace tandrel::ChildProcess
