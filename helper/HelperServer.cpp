#include "helper/HelperServer.hpp"

#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperLog.hpp"
#include "platform/files/SystemCalls.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace tandrel {

std::vector<std::string> LineLimit::take(std::string line, Clock::time_point now) {
    std::vector<std::string> lines;
    if (auto count = flush(now)) lines.push_back(std::move(*count));
    if (written_ == 0 && heldBack_ == 0) started_ = now;
    if (written_ < most_) {
        ++written_;
        lines.push_back(std::move(line));
    } else {
        ++heldBack_;
    }
    return lines;
}

std::optional<std::string> LineLimit::flush(Clock::time_point now) {
    if (written_ == 0 || now - started_ < window_) return std::nullopt;
    std::optional<std::string> count;
    if (heldBack_ > 0)
        count = "Refused " + std::to_string(heldBack_) + " more connection" +
                (heldBack_ == 1 ? "" : "s") + " in that minute, not logged one by one";
    written_ = 0;
    heldBack_ = 0;
    return count;
}

void HelperServer::logRefusal(std::string line) {
    for (const std::string& written : refusals_.take(std::move(line), LineLimit::Clock::now()))
        HelperLog::write(written);
}

HelperServer::HelperServer(HelperSocket listening, CallerPolicy policy, Helper& helper,
                           std::chrono::seconds timeLimit, std::chrono::milliseconds sweepEvery)
    : listening_(std::move(listening)),
      policy_(std::move(policy)),
      helper_(helper),
      timeLimit_(timeLimit),
      sweepEvery_(sweepEvery) {}

void HelperServer::answer(const HelperSocket& connection, const PeerCredentials& caller,
                          ConnectionLimits::Admission& admission, const Answering& answering) {
    Helper& helper = answering.helper;
    std::optional<SnapshotHelperProtocol::Request> request;
    const auto started = std::chrono::steady_clock::now();
    try {
        const auto deadline = started + answering.timeLimit;
        const std::string body =
            connection.receiveFrame(SnapshotHelper::maximumRequestBytes, deadline);
        request = SnapshotHelperProtocol::decodeRequest(body);
    } catch (const HelperConnectionError& error) {
        if (std::chrono::steady_clock::now() >= started + answering.timeLimit) {
            // Silent: its place goes to whoever asks next.
            HelperLog::write("Closed the connection of " + HelperLog::who(caller) +
                             ": it sent no request within " +
                             std::to_string(answering.timeLimit.count()) + " s");
            return;
        }
        HelperLog::write("Refused " + HelperLog::who(caller) + ": " + error.what());
        return;
    }
    if (!request) {
        HelperLog::write("Refused " + HelperLog::who(caller) + ": the request could not be read");
        return;
    }
    // A caller that has closed its connection no longer counts toward its limit, so
    // nothing may start for it: no one would hear the answer.
    if (!admission.startWork()) {
        HelperLog::write("Left the request of " + HelperLog::who(caller) +
                         " unanswered: it closed its connection before the helper began");
        return;
    }
    auto reply = helper.handle(*request, caller);
    std::string body = SnapshotHelperProtocol::encode(reply);
    // A reply longer than the application reads would be refused unread, and the mount
    // it names held by a caller that never heard of it: it is given back instead.
    if (body.size() > SnapshotHelper::maximumReplyBytes) {
        HelperLog::write("The reply to " + HelperLog::who(caller) + " would be " +
                         std::to_string(body.size()) + " bytes, longer than the " +
                         std::to_string(SnapshotHelper::maximumReplyBytes) + " a caller reads");
        if (reply.folder)
            helper.unmount(*reply.folder, caller, "as its reply was too long to be read");
        reply =
            SnapshotHelperProtocol::Reply{std::nullopt, std::string(tooLongText), std::nullopt, {}};
        body = SnapshotHelperProtocol::encode(reply);
    }
    // The view goes to its caller with the reply, and the helper keeps no descriptor of
    // it: only its namespace, until the mount is given back.
    FileDescriptor view = reply.folder ? helper.takeView(*reply.folder) : FileDescriptor();
    admission.endWork();
    try {
        connection.sendFrame(body, std::chrono::steady_clock::now() + replyTimeLimit, view.get());
    } catch (const HelperConnectionError& error) {
        HelperLog::write("The reply to " + HelperLog::who(caller) +
                         " could not be given: " + error.what());
        // No one will give back a mount whose folder its caller never heard of.
        if (reply.folder) helper.unmount(*reply.folder, caller, "as its reply could not be given");
        return;
    }
    const bool handedOver = view.isOpen();
    view.reset();
    if (answering.pauseAfterReply) answering.pauseAfterReply();
    // Answered: the caller may ask again at once, and this connection is not held
    // against it.
    admission.release();
    // The connection stays open while the view is held, and says when it no longer is.
    if (handedOver) helper.holdUntilGivenBack(*reply.folder, connection, caller);
}

namespace {

// Gives back abandoned mounts every sweepInterval on a thread of its own, so that
// accepting connections never waits for a sweep, until it goes.
class Sweeper {
public:
    Sweeper(Helper& helper, std::chrono::steady_clock::duration interval)
        : thread_([this, &helper, interval] {
              std::unique_lock lock(lock_);
              while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
                  lock.unlock();
                  helper.giveBackAbandoned();
                  lock.lock();
              }
          }) {}
    ~Sweeper() {
        {
            const std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Refused connections that may be held within this process's limit of open files,
// raised first as far as its hard limit lets it (systemd gives services 1,024 unless
// told), with room kept for the connections served and their mounts. A limit that
// leaves less room than the most held is said once in the log.
std::size_t refusedHeldWithinOpenFiles() {
    constexpr rlim_t keptForServing = HelperServer::maximumOpenConnections + 768;
    constexpr rlim_t wanted = HelperServer::mostRefusedHeld + keptForServing;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        HelperLog::write(
            "Refused connections are closed at once: the open-files limit could "
            "not be read (" +
            SystemCalls::errorText(errno) + ")");
        return 0;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
        if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t room = limit.rlim_cur > keptForServing ? limit.rlim_cur - keptForServing : 0;
        HelperLog::write("Holds at most " + std::to_string(room) +
                         " refused connections at once, the rest closed at once: the "
                         "open-files limit is " +
                         std::to_string(limit.rlim_cur));
        return static_cast<std::size_t>(room);
    }
    return HelperServer::mostRefusedHeld;
}

// Whether a connection waits to be accepted on `listening` now.
bool connectionWaits(int listening) {
    pollfd waiting{listening, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
}

}  // namespace

void HelperServer::serve(std::optional<std::chrono::milliseconds> idle, Listener listener) {
    using Clock = std::chrono::steady_clock;
    auto lastActive = Clock::now();
    const Sweeper sweeper(helper_, sweepEvery_);
    Refusing refusing(refusedHeldWithinOpenFiles(), refusedHeldFor, [this](HelperSocket) {
        if (pauseAtRefusal_) pauseAtRefusal_();
    });
    for (;;) {
        auto wait = std::chrono::milliseconds(-1);
        if (idle)
            wait = std::max(
                std::chrono::milliseconds(0),
                std::chrono::ceil<std::chrono::milliseconds>(lastActive + *idle - Clock::now()));
        pollfd waiting{listening_.fd(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) {
            if (!idle || Clock::now() < lastActive + *idle) continue;
            // Ends only with nothing held and no one waiting: a mount in use keeps this
            // helper, and the protocol it was made under, until it is given back.
            if (limits_.serving() || helper_.holdsMounts() || connectionWaits(listening_.fd())) {
                lastActive = Clock::now();
                continue;
            }
            if (pauseBeforeEnding_) pauseBeforeEnding_();
            // A connection queued from here on waits in systemd's socket, which starts
            // the helper again for it; a socket of the helper's own ends with it, so no
            // one may connect to it any more, and whoever did meanwhile is answered first.
            if (listener == Listener::ownedHere) answerTheLastQueued(refusing);
            HelperLog::write(
                "Ended after " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*idle).count()) +
                " s without a request, holding no snapshot");
            return;
        }
        lastActive = Clock::now();
        // Holding as many members' connections as it takes: the next wait in the listen
        // queue, unread, for a turn, rather than being closed unanswered. Outsiders'
        // never count here, so no number of them stops the helper taking the next.
        if (limits_.full()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Every connection waiting is taken at once and judged by its credentials: the
        // members' are answered at once, the outsiders' refused after them on a thread
        // of their own, so that neither the listen queue's order nor the time refusals
        // take decides how long a member waits.
        std::vector<HelperSocket> taken;
        auto connection = listening_.accept();
        if (!connection) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
            // Out of descriptors or memory for a moment: let running requests finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        taken.push_back(std::move(*connection));
        while (taken.size() < mostTakenAtOnce && connectionWaits(listening_.fd())) {
            connection = listening_.accept();
            if (!connection) break;
            taken.push_back(std::move(*connection));
        }
        takeAll(std::move(taken), refusing);
    }
}

void HelperServer::takeAll(std::vector<HelperSocket> connections, Refusing& refusing) {
    std::vector<std::pair<HelperSocket, PeerCredentials>> members;
    std::vector<std::pair<HelperSocket, PeerCredentials>> outsiders;
    for (HelperSocket& connection : connections) {
        PeerCredentials caller = connection.peer();
        if (policy_.allows(caller))
            members.emplace_back(std::move(connection), std::move(caller));
        else
            outsiders.emplace_back(std::move(connection), std::move(caller));
    }
    // Each member's first connection before anyone's second, so that one member's many
    // take no other member's turn either.
    std::map<uid_t, std::size_t> turns;
    std::vector<std::pair<std::size_t, std::size_t>> order;  // turn, index
    for (std::size_t i = 0; i < members.size(); ++i)
        order.emplace_back(turns[members[i].second.uid]++, i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [turn, index] : order)
        admit(std::move(members[index].first), members[index].second, refusing);
    for (auto& [connection, caller] : outsiders)
        refuse(std::move(connection),
               "Refused " + HelperLog::who(caller) +
                   ": neither root, nor a member of the group \"" +
                   std::string(SnapshotHelper::clientGroup) + "\", nor a listed user",
               refusing);
}

void HelperServer::answerTheLastQueued(Refusing& refusing) {
    // Connecting to a listening socket shut for reading is refused, while what was
    // queued before can still be taken, until nothing is left.
    ::shutdown(listening_.fd(), SHUT_RDWR);
    for (;;) {
        if (limits_.full()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto connection = listening_.accept();
        if (connection) {
            std::vector<HelperSocket> taken;
            taken.push_back(std::move(*connection));
            takeAll(std::move(taken), refusing);
            continue;
        }
        if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // No one can give a mount back by asking any more: it goes when its holder closes
    // its connection or ends.
    while (limits_.serving() || helper_.holdsMounts())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void HelperServer::refuse(HelperSocket connection, std::string line, Refusing& refusing) {
    // Said before the connection is closed, so that whoever sees it closed finds why.
    logRefusal(std::move(line));
    // Past the most held it is closed at once: holding it would stop the helper taking
    // the next connection, maybe a member's.
    if (!refusing.hold(connection)) {
        const HelperSocket closing = std::move(connection);
    }
}

void HelperServer::admit(HelperSocket connection, const PeerCredentials& caller,
                         Refusing& refusing) {
    std::string why;
    auto admission = limits_.admit(caller.uid, connection.fd(), why);
    if (!admission) {
        refuse(std::move(connection), "Refused " + HelperLog::who(caller) + ": " + why, refusing);
        return;
    }
    if (auto count = refusals_.flush(LineLimit::Clock::now())) HelperLog::write(*count);
    std::thread([connection = std::move(connection), caller, admission = std::move(*admission),
                 answering = Answering{helper_, timeLimit_, pauseAfterReply_}]() mutable {
        answer(connection, caller, admission, answering);
        // Before the connection closes: its descriptor must not be counted once free.
        admission.release();
    }).detach();
}

}  // namespace tandrel
