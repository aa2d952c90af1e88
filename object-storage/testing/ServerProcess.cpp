/*
 * Starts child processes and watches them through pipes, log files and loopback ports, with a
 * deadline on each wait loop. Both constructors go through spawn() and differ in how they learn
 * that the server is ready: one reads a line from its output, the other tries its port. A port_
 * above 0 is the sign of success; after a failure it stays 0 and problem_ holds the reason.
 * runProgram() uses the same spawn() and waitFor() for commands that are meant to end.
 */
#include "object-storage/testing/ServerProcess.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

extern char** environ;

namespace tandrel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The result points into the strings of `texts`, so that vector must stay alive and unchanged
// until the spawn is done. The closing null marks the end of the list for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

bool waitFor(pid_t child, double seconds, int* status) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        const pid_t done = ::waitpid(child, status, WNOHANG);
        // A negative result means there is no such child to wait for, for instance because it was
        // already reaped; that counts as ended, so callers do not wait for it in vain.
        if (done == child || done < 0) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A negative descriptor leaves that stream as this process has it. The copies made by dup2 lose
// the close-on-exec flag, so the child keeps these streams, while the pipe ends opened with
// O_CLOEXEC close in it.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
            int inputFrom, int outputTo, int errorsTo = -1) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<std::string> argv = arguments;
    auto argvPointers = pointers(argv);
    auto environmentPointers = pointers(environment);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (inputFrom >= 0) ::posix_spawn_file_actions_adddup2(&actions, inputFrom, STDIN_FILENO);
    if (outputTo >= 0) ::posix_spawn_file_actions_adddup2(&actions, outputTo, STDOUT_FILENO);
    if (errorsTo >= 0) ::posix_spawn_file_actions_adddup2(&actions, errorsTo, STDERR_FILENO);
    pid_t child = -1;
    const int error = ::posix_spawnp(&child, argv[0].c_str(), &actions, nullptr,
                                     argvPointers.data(), environmentPointers.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so success is 0 and errno is not looked at.
    return error == 0 ? child : -1;
}

// Reads what `fd` gives into `received` until `done` holds for it (true), or it ends or
// `limitSeconds` pass (false).
bool readUntil(int fd, double limitSeconds, std::string& received,
               const std::function<bool(const std::string&)>& done) {
    const auto until = Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (Clock::now() < until) {
        pollfd waiting{fd, POLLIN, 0};
        // Waiting in slices of 100 ms brings the loop back to its deadline even when the child
        // stays silent.
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A count of 0 is the end of the output: no process holds the other end open any more, so
        // nothing more can come.
        if (count <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(count));
        if (done(received)) return true;
    }
    return false;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment,
                             double startLimitSeconds) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        problem_ = "no pipes";
        return;
    }
    // The parent closes its copies of the child's ends right after this. With output[1] still open
    // here, a child that died would give no end of output, and readUntil() would wait out its
    // whole limit.
    child_ = spawn(arguments, environment, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (child_ < 0) {
        problem_ = arguments[0] + " could not be started";
        return;
    }
    std::string received;
    const bool listening =
        readUntil(output_, startLimitSeconds, received, [](const std::string& text) {
            // The newline has to be there too, because a read may end in the middle of the number:
            // "listening 80" could be the start of "listening 8080".
            const auto at = text.find("listening ");
            return at != std::string::npos && text.find('\n', at) != std::string::npos;
        });
    if (listening) {
        // The word and its space take 10 characters, and stoi stops at the newline, so "listening
        // 8080\n" gives 8080.
        port_ = std::stoi(received.substr(received.find("listening ") + 10));
        return;
    }
    problem_ = arguments[0] + " did not start listening: " + received;
    stop();
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, int port,
                             const std::string& logFile, double startLimitSeconds)
    : stopsOnClosedInput_(false) {
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Both output streams go to the log and no pipe is kept, so input_ and output_ stay -1 and
    // ask() returns false for such a server.
    child_ = spawn(arguments, {}, devNull, log, log);
    ::close(devNull);
    ::close(log);
    if (child_ < 0) {
        problem_ = arguments[0] + " could not be started";
        return;
    }
    const auto until = Clock::now() + std::chrono::duration<double>(startLimitSeconds);
    int status = 0;
    // waitpid gives 0 while the child runs, so a server that exits early ends the loop at once
    // instead of using up the limit.
    while (Clock::now() < until && ::waitpid(child_, &status, WNOHANG) == 0) {
        if (acceptsOnLoopback(port)) {
            port_ = port;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string output;
    // The end of the log, at most 2000 bytes, goes into the problem, since the log may vanish with
    // its scratch folder.
    runProgram({"tail", "-c", "2000", logFile}, 10, &output);
    problem_ =
        arguments[0] + " did not start listening on port " + std::to_string(port) + ": " + output;
    stop();
}

bool ServerProcess::ask(const std::string& line, const std::string& answer, double limitSeconds) {
    if (input_ < 0 || output_ < 0) return false;
    // A server gone would close its end: writing then would raise SIGPIPE.
    pollfd writable{input_, POLLOUT, 0};
    // A timeout of 0 only looks at the state of the pipe and does not wait.
    if (::poll(&writable, 1, 0) < 0 || (writable.revents & (POLLERR | POLLHUP)) != 0) return false;
    const std::string order = line + "\n";
    if (::write(input_, order.data(), order.size()) != static_cast<ssize_t>(order.size()))
        return false;
    std::string received;
    // `received` starts empty for each order, and the newline shows that the end of the answer has
    // arrived.
    return readUntil(output_, limitSeconds, received, [&](const std::string& text) {
        return text.find(answer + "\n") != std::string::npos;
    });
}

ServerProcess::~ServerProcess() {
    stop();
}

void ServerProcess::stop() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
    if (child_ <= 0) return;
    int status = 0;
    // A server that reads orders sees its input close and has 2 seconds to leave by itself. After
    // that, and at once for the other kind, come SIGTERM with 5 seconds and SIGKILL with 5 more,
    // so stopping takes about 12 seconds at most.
    if (!stopsOnClosedInput_ || !waitFor(child_, 2, &status)) {
        ::kill(child_, SIGTERM);
        if (!waitFor(child_, 5, &status)) {
            ::kill(child_, SIGKILL);
            waitFor(child_, 5, &status);
        }
    }
    // With child_ at -1 and the pipes marked closed, a second call does nothing; the destructor
    // makes one after a constructor has already stopped the child.
    child_ = -1;
}

int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still 0, which makes the kernel pick a free one on bind;
    // getsockname then reads it back. The socket is closed before the return, so the port is not
    // reserved and should be used soon.
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool acceptsOnLoopback(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

int runProgram(const std::vector<std::string>& arguments, double limitSeconds,
               std::string* output) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = spawn(arguments, {}, devNull, pipe[1]);
    ::close(devNull);
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return -1;
    }
    std::string received;
    const auto until = Clock::now() + std::chrono::duration<double>(limitSeconds);
    // The output is drained before the child is waited for. The other way round, a program that
    // fills the pipe would block on its write and never end.
    while (Clock::now() < until) {
        pollfd waiting{pipe[0], POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe[0]);
    if (output != nullptr) *output = received;
    int status = 0;
    // The wait gets what is left of the limit, but at least 0.1 seconds: with a limit of 60 and
    // output that ended after 12, that is 48 seconds.
    if (!waitFor(child, std::max(0.1, std::chrono::duration<double>(until - Clock::now()).count()),
                 &status)) {
        ::kill(child, SIGKILL);
        waitFor(child, 5, &status);
        return -1;
    }
    // A program ended by a signal has no exit status and gives -1, as one that could not be
    // started does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tandrel::testing
