/*
 * Carries messages, and open descriptors with them, over Unix stream sockets. A frame is a
 * four-byte length, highest byte first, and then that many bytes. Sending and receiving alternate
 * between a wait bounded by the deadline and a call that does not block, so a stalled peer cannot
 * hold the caller past a deadline it gave. After a frame fails midway the stream stands inside a
 * message, and the connection can carry no further frames.
 */
#include "helper-protocol/HelperSocket.hpp"
#include "platform/files/SystemCalls.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tandrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

sockaddr_un address(std::string_view path) {
    sockaddr_un result{};
    result.sun_family = AF_UNIX;
    // The length stays below the size of sun_path so that the zeroed structure keeps a closing
    // null: where it has 108 bytes, 107 characters fit. A null within the path would cut the name
    // short, and one at its start would name no file at all.
    if (path.empty() || path.size() >= sizeof result.sun_path ||
        path.find('\0') != std::string_view::npos)
        throw HelperConnectionError("the socket path " + std::string(path) + " cannot be used");
    std::memcpy(result.sun_path, path.data(), path.size());
    return result;
}

// Waits until the descriptor is ready for `events`; false when the deadline passed.
bool waitFor(int fd, short events, HelperSocket::Deadline deadline) {
    for (;;) {
        // Without a deadline, -1 makes poll wait for as long as it takes.
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - SteadyClock::now());
            if (left.count() <= 0) return false;
            // The cap keeps the count within an int, and the loop makes up the rest: 150 seconds
            // left become waits of 60, 60 and 30.
            timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        pollfd watch{fd, events, 0};
        const int ready = ::poll(&watch, 1, timeout);
        // Hang-ups and socket errors count as ready too; the caller's next read or write then
        // reports them.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR)
            throw HelperConnectionError("the connection failed (" + SystemCalls::errorText(errno) +
                                        ")");
    }
}

// The descriptors in the control data of a received message: the first into `passed`
// while it holds none, every other one closed, so that a sender cannot fill the
// receiver's table.
void takeDescriptors(msghdr& message, FileDescriptor* passed) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len includes the header, so that part is taken off first: 8 bytes of data are two
        // descriptors of 4 bytes.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            // Owned from here on, so a descriptor that is not moved into `passed` is closed at the
            // end of this round.
            FileDescriptor received(fd);
            if (passed != nullptr && !passed->isOpen()) *passed = std::move(received);
        }
    }
}

void receiveExactly(int fd, char* into, std::size_t count, HelperSocket::Deadline deadline,
                    FileDescriptor* passed = nullptr) {
    std::size_t done = 0;
    // A stream may deliver fewer bytes than asked for, so reading goes on until the count is
    // reached. A count of 0 returns at once without waiting.
    while (done < count) {
        if (!waitFor(fd, POLLIN, deadline)) throw HelperConnectionError("no answer came in time");
        // Room for a few descriptors: one is all a frame carries, more are closed.
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        iovec part{into + done, count - done};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // The flag for close-on-exec works as the descriptors arrive, leaving no moment in which a
        // child process could inherit them. Should nothing be there to read after all, EAGAIN
        // leads back to the wait, which keeps the deadline.
        const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got > 0) takeDescriptors(message, passed);
        if (got == 0) throw HelperConnectionError("the connection was closed without an answer");
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw HelperConnectionError("the connection failed (" + SystemCalls::errorText(errno) +
                                        ")");
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace

HelperSocket::~HelperSocket() {
    if (fd_ >= 0) ::close(fd_);
}

HelperSocket& HelperSocket::operator=(HelperSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // The source gives up the descriptor, or its destructor would close it under the new
        // owner.
        other.fd_ = -1;
    }
    return *this;
}

HelperSocket HelperSocket::connect(std::string_view path, Deadline deadline) {
    const sockaddr_un target = address(path);
    // The descriptor has an owner at once, so each throw below closes it.
    HelperSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd_ < 0)
        throw HelperConnectionError("no socket could be made (" + SystemCalls::errorText(errno) +
                                    ")");
    // While the helper's queue is full, connecting waits for room, each in its turn; the
    // send time limit bounds that wait (the kernel then says EAGAIN), and is lifted again
    // once connected.
    const auto limitSending = [&](std::chrono::microseconds left) {
        timeval limit{static_cast<time_t>(left.count() / 1'000'000),
                      static_cast<suseconds_t>(left.count() % 1'000'000)};
        ::setsockopt(socket.fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    };
    int result;
    for (;;) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                *deadline - SteadyClock::now());
            // A time limit of zero means no limit to the kernel, so a deadline already passed must
            // end here. It is given as EAGAIN to share the message for a full queue.
            if (left.count() <= 0) {
                result = -1;
                errno = EAGAIN;
                break;
            }
            // Set anew in each round, so that a signal interrupting the call does not start the
            // full wait again.
            limitSending(left);
        }
        result = ::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (result == 0 || errno != EINTR) break;
    }
    if (deadline) limitSending(std::chrono::microseconds(0));
    if (result != 0 && (errno == EAGAIN || errno == EINPROGRESS))
        throw HelperConnectionError(
            "the helper at " + std::string(path) +
            " took no new connection in time, as too many were waiting for it");
    if (result != 0)
        throw HelperConnectionError("nothing answers at " + std::string(path) + " (" +
                                    SystemCalls::errorText(errno) + ")");
    return socket;
}

HelperSocket HelperSocket::listen(std::string_view path) {
    const sockaddr_un target = address(path);
    HelperSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding creates the socket's file and fails if the path already exists, so a socket left
    // from an earlier run has to be removed before this call.
    if (socket.fd_ < 0 ||
        ::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
        ::listen(socket.fd_, 64) != 0)
        throw HelperConnectionError("cannot listen at " + std::string(path) + " (" +
                                    SystemCalls::errorText(errno) + ")");
    return socket;
}

std::optional<HelperSocket> HelperSocket::accept() const {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Every failure gives nothing, an interrupting signal included, so an empty result does not
    // mean that the listener has ended.
    if (fd < 0) return std::nullopt;
    return HelperSocket(fd);
}

PeerCredentials HelperSocket::peer() const {
    PeerCredentials result;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
        length == sizeof credentials) {
        result.uid = credentials.uid;
        result.gid = credentials.gid;
        result.pid = credentials.pid;
    }
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            result.groups = std::move(groups);
            break;
        }
        // When the buffer is too small, the kernel answers ERANGE and the size it needs. For 100
        // groups of 4 bytes, the first try offers 256 bytes, learns of 400 and makes room for 100.
        // Another error, or a size that is no larger, ends the tries and leaves the groups unset.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) break;
        groups.resize(size / sizeof(gid_t));
    }
    return result;
}

void HelperSocket::sendFrame(std::string_view body, Deadline deadline, int passing) const {
    std::string frame;
    frame.reserve(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    // A body of 258 bytes is preceded by 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.append(body);
    std::size_t done = 0;
    while (done < frame.size()) {
        if (!waitFor(fd_, POLLOUT, deadline))
            throw HelperConnectionError("the request could not be sent in time");
        // The descriptor travels with the frame's first bytes.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        iovec part{frame.data() + done, frame.size() - done};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Attached only while nothing has been sent, since each further message carrying it would
        // give the receiver another copy. A try that ended in EAGAIN sent nothing, so the next one
        // attaches it again.
        if (passing >= 0 && done == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passing, sizeof passing);
        }
        // With MSG_NOSIGNAL a peer that has gone shows as an error here instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw HelperConnectionError("the connection failed (" + SystemCalls::errorText(errno) +
                                        ")");
        }
        done += static_cast<std::size_t>(sent);
    }
}

std::string HelperSocket::receiveFrame(std::size_t maximum, Deadline deadline,
                                       FileDescriptor* passed) const {
    unsigned char header[4];
    receiveExactly(fd_, reinterpret_cast<char*>(header), sizeof header, deadline, passed);
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before the body is allocated, as the four bytes can claim almost 4 GiB. A length
    // equal to the maximum is still accepted.
    if (length > maximum)
        throw HelperConnectionError("a message of " + std::to_string(length) +
                                    " bytes is longer than the " + std::to_string(maximum) +
                                    " allowed");
    std::string body(length, '\0');
    receiveExactly(fd_, body.data(), body.size(), deadline, passed);
    return body;
}

// Ends the connection in both directions but keeps the descriptor open until the destructor. A
// thread waiting in poll wakes up, and the descriptor's number cannot pass to another file while
// that thread still uses it.
void HelperSocket::shutdown() const {
    ::shutdown(fd_, SHUT_RDWR);
}

bool HelperSocket::isClosedByPeer() const {
    if (fd_ < 0) return true;
    pollfd watch{fd_, POLLIN | POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&watch, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Unread data counts as well as a hang-up, so true means closed only while the peer has
    // nothing to send. A failed poll also gives true.
    return ready != 0;
}

}  // namespace tandrel
