#pragma once
// One end of a connection between the application and the helper: a Unix stream
// socket that carries length-prefixed frames, each with at most one open descriptor
// handed over beside it, and tells who is at the other end.

#include "platform/files/FileDescriptor.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The connection failed: refused, closed early, too slow, or a frame over its limit.
// `what()` says what happened in words that can end a user's sentence.
class HelperConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who the kernel says is at the other end.
struct PeerCredentials {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    pid_t pid = 0;
    std::vector<gid_t> groups;  // supplementary groups, where the kernel tells them
};

class HelperSocket {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Takes over the descriptor.
    explicit HelperSocket(int fd) : fd_(fd) {}
    ~HelperSocket();
    HelperSocket(HelperSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HelperSocket& operator=(HelperSocket&& other) noexcept;
    HelperSocket(const HelperSocket&) = delete;
    HelperSocket& operator=(const HelperSocket&) = delete;

    // A connection to the socket at `path`, made by `deadline` when one is given (a
    // listener whose queue is full keeps it waiting); throws HelperConnectionError.
    static HelperSocket connect(std::string_view path, Deadline deadline = std::nullopt);
    // A listening socket bound to `path` (which must not exist yet).
    static HelperSocket listen(std::string_view path);

    // The next connection; nothing when accepting failed for this one attempt.
    std::optional<HelperSocket> accept() const;

    PeerCredentials peer() const;

    // Sends one frame, with the open descriptor `passing` handed over beside it unless
    // it is -1 (the receiver gets a descriptor of its own on the same open file); throws
    // HelperConnectionError.
    void sendFrame(std::string_view body, Deadline deadline = std::nullopt, int passing = -1) const;
    // Receives one frame of at most `maximum` bytes, refusing a longer one before
    // reading it; throws HelperConnectionError, also when the peer closes first. The
    // descriptor handed over with it goes into `passed` when given (the first one; any
    // further one is closed), and is closed otherwise.
    std::string receiveFrame(std::size_t maximum, Deadline deadline = std::nullopt,
                             FileDescriptor* passed = nullptr) const;

    // Ends both directions at once, waking whoever waits on this connection.
    void shutdown() const;
    // Whether the other end has closed (or shut down) the connection, or it failed;
    // never waits. Anything sent that was not read yet counts as closed too: it is
    // asked only of a connection on which nothing more is said.
    bool isClosedByPeer() const;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace tandrel
