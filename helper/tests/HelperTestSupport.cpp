/*
 * Starts the helper's test entry as a child process and gives tests the means to talk to it, steer
 * it and inspect what it did. The paths in ScratchPlaces are the shared state: the server gets
 * them as arguments, requests travel over the socket, and the recording run is followed and
 * scripted through the command log and files named after it. TestServer's constructor returns only
 * once the socket's path exists, so requests can follow directly. The remaining functions try
 * folder access under another user's ids and list folders.
 */
#include "helper/tests/HelperTestSupport.hpp"

#include "helper-protocol/HelperSocket.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tandrel::testing {

using namespace std::chrono_literals;

ScratchPlaces::ScratchPlaces() {
    // The order matters, since volume lies inside top and mkdir makes no parents. The chmod is
    // needed because the umask may take bits off the mode given to mkdir, and other users must be
    // able to pass through these folders.
    for (const std::string& made : {top, volume}) {
        ::mkdir(made.c_str(), 0755);
        ::chmod(made.c_str(), 0755);
    }
}

TestServer::TestServer(const ScratchPlaces& places, const ServerOptions& options)
    : socket_(places.socket) {
    std::vector<std::string> arguments{TANDREL_HELPER_TEST_SERVER,
                                       "--socket",
                                       places.socket,
                                       "--top",
                                       places.top,
                                       "--mount-root",
                                       places.mountRoot,
                                       "--data-volume",
                                       places.volume,
                                       "--store",
                                       places.store};
    if (options.recordCommands) arguments.insert(arguments.end(), {"--record", places.log});
    for (uid_t user : options.allowedUsers)
        arguments.insert(arguments.end(), {"--allow-uid", std::to_string(user)});
    // This and the tests below ask whether a value is present, not whether it is nonzero: a group
    // of 0 still passes "--allow-gid 0".
    if (options.allowedGroup)
        arguments.insert(arguments.end(), {"--allow-gid", std::to_string(*options.allowedGroup)});
    if (options.holdLimit)
        arguments.insert(arguments.end(), {"--hold-limit", std::to_string(*options.holdLimit)});
    // Durations are passed as bare counts in the option's own unit. This one is in milliseconds,
    // so 2s becomes "2000", while the request time limit below is in seconds and 2s becomes "2".
    if (options.sweepInterval)
        arguments.insert(arguments.end(),
                         {"--sweep-interval", std::to_string(options.sweepInterval->count())});
    if (options.mountTimeLimit)
        arguments.insert(arguments.end(),
                         {"--mount-time-limit", std::to_string(*options.mountTimeLimit)});
    if (options.dropTo)
        arguments.insert(arguments.end(), {"--drop-to", std::to_string(*options.dropTo)});
    if (options.idle)
        arguments.insert(arguments.end(), {"--idle", std::to_string(options.idle->count())});
    if (options.pauseBeforeEnding)
        arguments.insert(arguments.end(), {"--pause-before-ending",
                                           std::to_string(options.pauseBeforeEnding->count())});
    if (options.pauseAtRefusal)
        arguments.insert(arguments.end(),
                         {"--pause-at-refusal", std::to_string(options.pauseAtRefusal->count())});
    if (options.pauseAfterReply) {
        arguments.insert(arguments.end(),
                         {"--pause-after-reply", std::to_string(options.pauseAfterReply->count())});
    }
    if (options.requestTimeLimit) {
        arguments.insert(arguments.end(), {"--request-time-limit",
                                           std::to_string(options.requestTimeLimit->count())});
    }

    // With a launcher, its program becomes argv[0] and the test entry with its flags follows as
    // arguments. posix_spawn does not search PATH, so the launcher's first element has to be a
    // path.
    arguments.insert(arguments.begin(), options.launcher.begin(), options.launcher.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `arguments`, which must not be changed or resized
    // from here until the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // What the helper logs is kept for the tests to read.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the lines of an earlier server on the same places.
    posix_spawn_file_actions_addopen(&actions, 2, places.helperLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (started != 0) throw std::runtime_error("the helper's test entry did not start");

    struct stat status {};
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    // The socket's path appearing is the sign that the server is up. Checking for the child's exit
    // as well makes a failed start show at once instead of after the full minute.
    while (::stat(places.socket.c_str(), &status) != 0) {
        if (std::chrono::steady_clock::now() > deadline ||
            ::waitpid(pid_, nullptr, WNOHANG) == pid_)
            throw std::runtime_error("the helper's test entry did not listen");
        std::this_thread::sleep_for(10ms);
    }
}

// Polls every 10ms without blocking. A limit of zero gives false without looking at the child.
bool TestServer::endsWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child has been reaped and its number may be reused, so the destructor must not
            // signal it.
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// SIGKILL leaves the child no chance to tidy up, so the socket's path is removed here. Left
// behind, it would end the next constructor's wait before the new server was up.
TestServer::~TestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A server started next on the same places listens afresh.
    ::unlink(socket_.c_str());
}

SnapshotHelperClient client(const ScratchPlaces& places, std::optional<uid_t> helperUser) {
    SnapshotHelperClient::Setup setup;
    setup.socketPath = places.socket;
    setup.helperUserID = helperUser.value_or(::geteuid());
    // A fixed outcome stands in for the snapshot tool, so the client runs no real one.
    setup.snapshotTool = [] { return LocalSnapshotTool::Outcome{"tandrel-2024-05-01-123456", {}}; };
    return SnapshotHelperClient(setup);
}

std::optional<std::string> sendRaw(const std::string& socket, const std::string& body,
                                   FileDescriptor* passed) {
    try {
        const HelperSocket connection = HelperSocket::connect(socket);
        connection.sendFrame(body, std::chrono::steady_clock::now() + 1min);
        return connection.receiveFrame(1 << 20, std::chrono::steady_clock::now() + 2min, passed);
    } catch (const HelperConnectionError&) {
        // Only connection errors turn into an empty result; other exceptions reach the test.
        return std::nullopt;
    }
}

std::optional<SnapshotHelperProtocol::Reply> ask(const std::string& socket,
                                                 const SnapshotHelperProtocol::Request& request,
                                                 FileDescriptor* view) {
    const auto body = sendRaw(socket, SnapshotHelperProtocol::encode(request), view);
    if (!body) return std::nullopt;
    return SnapshotHelperProtocol::decodeReply(*body);
}

std::vector<std::vector<std::string>> recordedCommands(const ScratchPlaces& places) {
    std::vector<std::vector<std::string>> commands;
    std::ifstream log(places.log);
    // Each line is one command as a JSON array, so ["a","b"] gives two strings. A missing log
    // gives an empty list, and a malformed line throws.
    for (std::string line; std::getline(log, line);)
        commands.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return commands;
}

void scriptReply(const ScratchPlaces& places, const std::string& program,
                 std::optional<std::string> reply) {
    const std::string path = places.log + ".replies";
    nlohmann::json replies = nlohmann::json::object();
    // Answers scripted earlier for other programs are kept; one for the same program is replaced.
    if (std::ifstream existing(path); existing) {
        std::stringstream text;
        text << existing.rdbuf();
        replies = nlohmann::json::parse(text.str());
    }
    replies[program] = reply ? nlohmann::json(*reply) : nlohmann::json(nullptr);
    std::ofstream(path + ".new") << replies.dump();
    // Renaming a finished file over the old one means a reader sees either the old answers or the
    // new ones, never half of them.
    std::rename((path + ".new").c_str(), path.c_str());
}

void setMounted(const ScratchPlaces& places, const std::string& path, bool mounted) {
    // The set makes repeated calls harmless: mounting a path twice keeps one line, and removing an
    // absent one changes nothing.
    std::set<std::string> paths;
    {
        std::ifstream file(places.log + ".mounts");
        for (std::string line; std::getline(file, line);)
            if (!line.empty()) paths.insert(line);
    }
    if (mounted) {
        paths.insert(path);
    } else {
        paths.erase(path);
    }
    std::ofstream file(places.log + ".mounts", std::ios::trunc);
    for (const auto& line : paths)
        file << line << "\n";
}

void setNested(const ScratchPlaces& places, const std::vector<std::string>& paths) {
    // Replaces the whole earlier list; an empty one is written as [].
    std::ofstream(places.log + ".nested", std::ios::trunc) << nlohmann::json(paths).dump();
}

std::vector<std::string> loggedLines(const ScratchPlaces& places) {
    std::vector<std::string> lines;
    std::ifstream file(places.helperLog);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

namespace detail {

// The user id must change last, because giving up root's effective id also gives up the right to
// set groups. The group id takes the same number as the user, and -1 leaves the real and saved ids
// alone.
bool becomeOnThisThread(uid_t user, const std::vector<gid_t>& groups) {
    // The system calls themselves, not the C library's wrappers, which would change
    // every thread of the process.
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0 &&
           ::syscall(SYS_setresgid, -1, static_cast<gid_t>(user), -1) == 0 &&
           ::syscall(SYS_setresuid, -1, user, -1) == 0;
}

}  // namespace detail

bool canList(uid_t user, const std::string& path, std::vector<gid_t> groups) {
    // A missing folder gives false just as a forbidden one does, but failing to take on the ids
    // throws from asUser.
    return asUser(user, std::move(groups), [&] {
        DIR* listing = ::opendir(path.c_str());
        if (listing) ::closedir(listing);
        return listing != nullptr;
    });
}

std::optional<std::vector<std::string>> namesIn(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        // The name is copied because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // readdir promises no order, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tandrel::testing
