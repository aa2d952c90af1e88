#pragma once
// The helper's test entry run as a child process in scratch places, and what the
// tests need around it.

#include "helper-protocol/SnapshotHelperClient.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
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
    ScratchPlaces();
};

struct ServerOptions {
    bool recordCommands = true;  // otherwise the real tools run
    std::vector<uid_t> allowedUsers = {::geteuid()};
    std::optional<gid_t> allowedGroup;
    std::optional<uid_t> dropTo;
};

// The test entry, listening on the scratch socket until this goes.
class TestServer {
public:
    TestServer(const ScratchPlaces& places, const ServerOptions& options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

private:
    pid_t pid_ = -1;
};

// A client of the scratch helper, which runs as this process's user unless told.
SnapshotHelperClient client(const ScratchPlaces& places,
                            std::optional<uid_t> helperUser = std::nullopt);

// Sends one raw frame body and gives the reply body, or nothing when the connection
// ended without one.
std::optional<std::string> sendRaw(const std::string& socket, const std::string& body);
std::optional<SnapshotHelperProtocol::Reply> ask(const std::string& socket,
                                                 const SnapshotHelperProtocol::Request& request);

// The commands the recording runner saw, oldest first.
std::vector<std::vector<std::string>> recordedCommands(const ScratchPlaces& places);
// Makes the recording runner answer commands of `program` with `reply` (null: succeed).
void scriptReply(const ScratchPlaces& places, const std::string& program,
                 std::optional<std::string> reply);

// The names in a folder, sorted; nothing when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(const std::string& folder);

}  // namespace tandrel::testing
