#pragma once
// The helper's listener: the connections waiting are taken together, and each is
// checked against the caller policy before anything is read; the members' are served at
// once, and every connection refused is held a while, unanswered, then closed on a
// thread of its own (Refusing), so that neither the listen queue's order nor refusals,
// however many, hold a member up, and a flood of connections made again as soon as they
// are closed costs the machine little. A member's
// connection carries one request of at most 4 KiB, which is answered on that connection's own
// thread; a mount's reply carries its view, an open folder, beside it, and the connection then
// stays open, held by that thread, until the mount is given back. No one
// user can take all the connections: each holds only a few at once, a connection that
// says nothing is closed soon and never holds a place of work, and the places go to
// each user in turn, so the others are always served; a connection stops counting once
// its reply is sent or its caller has closed it (ConnectionLimits). A snapshot mounted for a caller
// who is gone before the reply reaches them, or whose reply would be longer than a caller reads, is
// given back at once. Refused connections are logged a few a minute, the rest counted, so a burst
// of them cannot flood the journal.

#include "helper-protocol/HelperSocket.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/ConnectionLimits.hpp"
#include "helper/Helper.hpp"
#include "helper/Refusing.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Lines of one kind, at most `most` in each `window`: a burst of refused connections
// costs a few lines, not one each. The lines held back are counted, and the count is
// written once the window has passed.
class LineLimit {
public:
    using Clock = std::chrono::steady_clock;
    LineLimit(std::size_t most, Clock::duration window) : most_(most), window_(window) {}

    // What to write for `line` at `now`: the count held back in the window that ended,
    // if any, then the line itself unless this window's share is spent.
    std::vector<std::string> take(std::string line, Clock::time_point now);
    // The count held back, once its window has passed; nothing otherwise.
    std::optional<std::string> flush(Clock::time_point now);

private:
    std::size_t most_;
    Clock::duration window_;
    Clock::time_point started_{};
    std::size_t written_ = 0;
    std::size_t heldBack_ = 0;
};

class HelperServer {
public:
    // Requests worked on at once; more wait for a place, each user's in turn.
    static constexpr std::size_t maximumConnections = 16;
    // Connections held at once, waiting for their request or a place to work on it;
    // more wait in the listen queue, unread, for a turn.
    static constexpr std::size_t maximumOpenConnections = 256;
    // Connections taken from the listen queue at once, at most, before they are judged.
    static constexpr std::size_t mostTakenAtOnce = 64;
    // Refused connections held at once (as many as the listen queue systemd gives the
    // socket), fewer where the open-files limit leaves no room for them; one past these
    // is closed at once, and taking the next goes on.
    static constexpr std::size_t mostRefusedHeld = 4096;
    // How long a refused connection is held, unanswered, before it is closed: a caller
    // who connects again as soon as theirs is closed makes one connection in that time.
    static constexpr std::chrono::seconds refusedHeldFor{2};
    // Refused connections logged one line each per minute at most; the rest counted.
    static constexpr std::size_t refusalLinesPerMinute = 10;
    // Connections one user may hold at once; more are closed without a reply.
    static constexpr std::size_t maximumConnectionsPerUser = 2;
    // Said in place of a reply too long for the application to read.
    static constexpr std::string_view tooLongText =
        "The helper's answer would have been longer than Tandrel reads, so the snapshot was "
        "given back.";
    // A caller has this long to send its request, unless the server is given another:
    // the application sends it as soon as it is connected, and a connection that says
    // nothing gives its place up soon.
    static constexpr std::chrono::seconds requestTimeLimit{2};
    // A reply has this long to be taken by the caller's end.
    static constexpr std::chrono::seconds replyTimeLimit{10};

    // How often mounts whose holder is gone are given back unasked.
    static constexpr std::chrono::minutes sweepInterval{1};

    // `helper` must outlive the server and its connections.
    HelperServer(HelperSocket listening, CallerPolicy policy, Helper& helper,
                 std::chrono::seconds timeLimit = requestTimeLimit,
                 std::chrono::milliseconds sweepEvery = sweepInterval);
    // How long an installed helper that holds no mount waits for a connection before it
    // ends, so that systemd starts the program installed by then (an upgrade's) at the
    // next one; connections that arrive meanwhile wait in the socket's queue.
    static constexpr std::chrono::minutes idleLimit{5};

    // Who keeps the listening socket once the helper ends.
    enum class Listener {
        // systemd, which starts the helper again for a connection still queued in it.
        keptBySystemd,
        // No one: it ends with the helper, which therefore answers the connections
        // queued in it before it ends, and lets no more in.
        ownedHere,
    };

    // Serves connections, giving back abandoned mounts every sweepInterval on a thread
    // of its own (accepting never waits for a sweep, nor a sweep for a mount being
    // made), until the listening socket fails or, with `idle`, until no connection has
    // come for that long while the helper holds no mount and serves no one; it never
    // ends leaving a connection queued unanswered where no one else keeps the socket.
    void serve(std::optional<std::chrono::milliseconds> idle = std::nullopt,
               Listener listener = Listener::keptBySystemd);

    // For tests: runs on a connection's thread once its reply is sent and before the
    // connection is let go, as a thread the system is slow to run again would wait.
    void pauseAfterReply(std::function<void()> pause) { pauseAfterReply_ = std::move(pause); }
    // For tests: runs as each refused connection held is closed in its turn, as a
    // helper the system is slow to run would take its time.
    void pauseAtRefusal(std::function<void()> pause) { pauseAtRefusal_ = std::move(pause); }
    // For tests: runs once the helper has found itself idle long enough to end, and
    // before it lets anything go, as a helper the system is slow to run again would wait.
    void pauseBeforeEnding(std::function<void()> pause) { pauseBeforeEnding_ = std::move(pause); }

private:
    // What each connection's thread needs of the server, which it may outlive.
    struct Answering {
        Helper& helper;
        std::chrono::seconds timeLimit;
        std::function<void()> pauseAfterReply;
    };
    // One admitted connection, start to end; lets the admission go once the reply is sent.
    static void answer(const HelperSocket& connection, const PeerCredentials& caller,
                       ConnectionLimits::Admission& admission, const Answering& answering);

    // Takes connections that were waiting together: the members' admitted, each
    // member's first connection before anyone's second; then the outsiders' refused.
    void takeAll(std::vector<HelperSocket> connections, Refusing& refusing);
    // Logs why the connection is refused, within the limit, and leaves it to `refusing`
    // to close unanswered (at once, when it holds as many as it takes).
    void refuse(HelperSocket connection, std::string line, Refusing& refusing);
    // Admits a member's connection within the limits and answers it on a thread of its
    // own, or refuses it.
    void admit(HelperSocket connection, const PeerCredentials& caller, Refusing& refusing);
    // Lets no one connect to the listening socket any more, answers every connection
    // queued in it, and returns once no one is served and no mount is held.
    void answerTheLastQueued(Refusing& refusing);
    // Logs a refused connection, within the limit.
    void logRefusal(std::string line);

    HelperSocket listening_;
    LineLimit refusals_{refusalLinesPerMinute, std::chrono::minutes(1)};
    CallerPolicy policy_;
    Helper& helper_;
    std::chrono::seconds timeLimit_;
    std::chrono::milliseconds sweepEvery_;
    ConnectionLimits limits_{maximumConnections, maximumConnectionsPerUser, maximumOpenConnections};
    std::function<void()> pauseAfterReply_;
    std::function<void()> pauseBeforeEnding_;
    std::function<void()> pauseAtRefusal_;
};

}  // namespace tandrel
