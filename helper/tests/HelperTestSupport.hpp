#pragma once
// The helper's test entry run as a child process in scratch places, and what the
// tests need around it.

#include "helper-protocol/SnapshotHelperClient.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

// The user and group an ordinary process runs as.
inline constexpr uid_t ordinaryID = 65534;

// Scratch places under a fresh folder: `top` (0755) holding the mount root's parents
// and the data volume; the socket and the command log beside it.
struct ScratchPlaces {
    TemporaryFolder folder;
    std::string top = folder / "top";
    std::string mountRoot = top + "/run/helper/snapshots";
    std::string volume = top + "/volume";
    std::string store = volume + "/.tandrel-snapshots";
    std::string socket = folder / "helper.sock";
    std::string log = folder / "commands.log";
    std::string helperLog = folder / "helper.log";  // the helper's standard error
    ScratchPlaces();
    // The folder of `user`'s mount folders.
    std::string userFolder(uid_t user) const { return mountRoot + "/" + std::to_string(user); }
};

struct ServerOptions {
    bool recordCommands = true;  // otherwise the real tools run
    std::vector<uid_t> allowedUsers = {::geteuid()};
    std::optional<gid_t> allowedGroup;
    std::optional<uid_t> dropTo;
    // A program and its arguments to start the test entry through (setpriv, to run it
    // with the service's capabilities alone).
    std::vector<std::string> launcher;
    std::optional<long> holdLimit;  // seconds a mount may be held
    // How long a caller has to send its request; by default the installed helper's.
    std::optional<std::chrono::seconds> requestTimeLimit;
    // How long it waits for a connection, holding no mount, before it ends.
    std::optional<std::chrono::milliseconds> idle = std::nullopt;
    // How long closing each refused connection held takes.
    std::optional<std::chrono::milliseconds> pauseAtRefusal = std::nullopt;
    // How long each connection's thread is held once its reply is sent.
    std::optional<std::chrono::milliseconds> pauseAfterReply = std::nullopt;
    // How long it waits, once idle long enough, before it ends.
    std::optional<std::chrono::milliseconds> pauseBeforeEnding = std::nullopt;
    std::optional<long> mountTimeLimit = std::nullopt;  // seconds making one mount may take
    // How often abandoned mounts are given back unasked.
    std::optional<std::chrono::milliseconds> sweepInterval = std::nullopt;
};

// The test entry, listening on the scratch socket until this goes.
class TestServer {
public:
    TestServer(const ScratchPlaces& places, const ServerOptions& options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Whether the test entry ends by itself within `limit`.
    bool endsWithin(std::chrono::milliseconds limit);
    // The test entry's process.
    pid_t pid() const { return pid_; }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// A client of the scratch helper, which runs as this process's user unless told.
SnapshotHelperClient client(const ScratchPlaces& places,
                            std::optional<uid_t> helperUser = std::nullopt);

// Sends one raw frame body and gives the reply body, or nothing when the connection
// ended without one; the descriptor handed over with it goes into `passed` when given.
std::optional<std::string> sendRaw(const std::string& socket, const std::string& body,
                                   FileDescriptor* passed = nullptr);
// The reply to `request`; a mount's view goes into `view` when given.
std::optional<SnapshotHelperProtocol::Reply> ask(const std::string& socket,
                                                 const SnapshotHelperProtocol::Request& request,
                                                 FileDescriptor* view = nullptr);
// Where the open folder `view` is read: through the descriptor, in this process.
inline std::string throughView(const FileDescriptor& view) {
    return "/proc/self/fd/" + std::to_string(view.get()) + "/.";
}

// The commands the recording runner saw, oldest first.
std::vector<std::vector<std::string>> recordedCommands(const ScratchPlaces& places);
// Makes the recording runner answer commands of `program` with `reply` (null: succeed).
void scriptReply(const ScratchPlaces& places, const std::string& program,
                 std::optional<std::string> reply);

// Makes the recording run count `path` as mounted, or no longer.
void setMounted(const ScratchPlaces& places, const std::string& path, bool mounted);

// Makes the recording run report `paths` (relative to the data volume) as the
// subvolumes nested in it.
void setNested(const ScratchPlaces& places, const std::vector<std::string>& paths);

// The lines the helper logged, oldest first.
std::vector<std::string> loggedLines(const ScratchPlaces& places);

// Runs `work` on a thread of its own that acts as `user` (effective user and group ids,
// and `groups` as supplementary groups) and hands back what it gives. Only root can
// become another user; the rest of the process keeps its own ids.
template <class Work>
auto asUser(uid_t user, std::vector<gid_t> groups, Work work) -> decltype(work());
// Whether `user` can list the folder at `path`.
bool canList(uid_t user, const std::string& path, std::vector<gid_t> groups = {});

// The names in a folder, sorted; nothing when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(const std::string& folder);

namespace detail {
// Gives the calling thread alone the ids given; false when the system refused.
bool becomeOnThisThread(uid_t user, const std::vector<gid_t>& groups);
}  // namespace detail

template <class Work>
auto asUser(uid_t user, std::vector<gid_t> groups, Work work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    std::thread([&] {
        if (detail::becomeOnThisThread(user, groups)) result.emplace(work());
    }).join();
    if (!result) throw std::runtime_error("the test thread could not become another user");
    return std::move(*result);
}

}  // namespace tandrel::testing
