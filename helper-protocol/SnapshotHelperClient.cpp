/*
 * Talks to the snapshot helper in one blocking exchange per request, and turns refusals and
 * connection errors into a Failure with a sentence for the user. Mounting first gets a snapshot
 * name locally, then sends it through withHelper, which checks the peer's user and runs the
 * exchange on a second thread while the calling thread watches the time limit. A good answer
 * brings an open folder and a connection, both handed on in Mounted, whose owner must hold them
 * while reading. The constructor completes the setup that the other methods rely on.
 */
#include "helper-protocol/SnapshotHelperClient.hpp"

#include "core/wording/LocalizedText.hpp"
#include "helper-protocol/AnswerOnce.hpp"
#include "helper-protocol/HelperSocket.hpp"

#include <algorithm>
#include <thread>

namespace tandrel {
namespace {

using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

// Rounds up, so that a limit below one second is not reported as 0: 1500 ms gives 2499 / 1000 = 2,
// and 120000 ms stays 120.
std::string seconds(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000);
}

}  // namespace

// sentence() reads kind_ and reason_, so both must stay declared before sentence_ in the class.
// Storing the text lets what() return a pointer that lives as long as the exception.
SnapshotHelperClient::Failure::Failure(Kind kind, std::string reason)
    : kind_(kind), reason_(std::move(reason)), sentence_(sentence()) {}

std::string SnapshotHelperClient::Failure::sentence() const {
    switch (kind_) {
        case Kind::snapshotNotTaken:
            return localized(
                "The system did not take a snapshot, so this backup read the computer as it is: "
                "%@",
                {reason_});
        case Kind::helperRefused:
            return localized(
                "The snapshot helper refused to mount the snapshot, so this backup read the "
                "computer as it is: %@",
                {reason_});
        case Kind::helperUnreachable:
            return localized(
                "The snapshot helper did not answer, so this backup read the computer as it is: "
                "%@",
                {reason_});
        case Kind::helperCouldNotMount:
            return localized(
                "The snapshot helper could not mount the snapshot, so this backup read the "
                "computer as it is: %@",
                {reason_});
    }
    return reason_;
}

std::string SnapshotHelperClient::ViewLost::sentence() {
    return localized(
        "This backup was not saved: the snapshot view it was reading was lost before it "
        "ended, as the snapshot helper stopped or gave it back. What it had already copied "
        "is used by the next backup, so nothing is lost.");
}

SnapshotHelperClient::SnapshotHelperClient() : SnapshotHelperClient(Setup{}) {}

SnapshotHelperClient::SnapshotHelperClient(Setup setup) : setup_(std::move(setup)) {
    // Filled in once here, so the other methods call the tool and the service without testing for
    // them.
    if (!setup_.snapshotTool)
        setup_.snapshotTool = [] { return LocalSnapshotTool::nameSnapshot(); };
    if (!setup_.service) setup_.service = std::make_shared<SystemdHelperService>();
}

SnapshotHelperClient::Standing SnapshotHelperClient::install() {
    setup_.service->registerService();
    if (setup_.service->status() == HelperService::Status::requiresApproval)
        setup_.service->openApproval();
    // Asks the service again, since opening the approval may have changed the status read above.
    return standing();
}

SnapshotHelperClient::Standing SnapshotHelperClient::standing() const {
    switch (setup_.service->status()) {
        case HelperService::Status::enabled:
            return Standing::ready;
        case HelperService::Status::requiresApproval:
            return Standing::needsApproval;
        case HelperService::Status::notRegistered:
            return Standing::notInstalled;
    }
    return Standing::notInstalled;
}

std::string SnapshotHelperClient::takeSnapshot() const {
    LocalSnapshotTool::Outcome outcome = setup_.snapshotTool();
    // Thrown before any connection is made; the helper hears nothing of a volume without
    // snapshots.
    if (!outcome.name) throw Failure::snapshotNotTaken(std::move(outcome.reason));
    return std::move(*outcome.name);
}

SnapshotHelperClient::Mounted SnapshotHelperClient::mountFreshSnapshot() {
    const std::string name = takeSnapshot();
    Reply reply;
    FileDescriptor view;
    std::optional<HelperSocket> holding;
    try {
        // Both stay empty unless a reply came, so the checks below can tell an answer without a
        // descriptor from one with it.
        reply = withHelper(Request::mount(name), setup_.mountTimeLimit, &view, &holding);
    } catch (const Failure& failure) {
        // A helper of another version closes on a request it cannot read.
        if (auto mismatch = versionMismatch()) throw std::move(*mismatch);
        // The first failure stands when the version question settles nothing, though asking may
        // have added up to five seconds to the wait.
        throw;
    }
    if (reply.folder && !view.isOpen()) {
        // Its folder shows nothing: the mount is given back rather than read empty.
        unmount(*reply.folder);
        // Reached even if giving the mount back failed, because unmount swallows its errors.
        throw Failure::helperCouldNotMount("the helper's answer held no snapshot to read");
    }
    // A folder decides for success, whatever else the reply says. The view and connection are
    // shared, so copies of Mounted use the same descriptors, which close with the last copy.
    if (reply.folder)
        return Mounted{std::move(*reply.folder),
                       std::move(reply.live),
                       reply.moreLive,
                       std::move(reply.leftOut),
                       reply.moreLeftOut,
                       std::make_shared<FileDescriptor>(std::move(view)),
                       holding ? std::make_shared<HelperSocket>(std::move(*holding)) : nullptr,
                       std::move(reply.leftOutWhy),
                       std::move(reply.leftOutCounted)};
    std::string reason = reply.error.value_or("no reason given");
    if (reply.refused) throw Failure::helperRefused(std::move(reason));
    throw Failure::helperCouldNotMount(std::move(reason));
}

std::optional<SnapshotHelperClient::Failure> SnapshotHelperClient::versionMismatch() const {
    try {
        // Capped because the caller has already waited on a failed mount: a 30 s unmount limit
        // becomes 5 s, while one of 2 s stays 2 s.
        const Reply reply = withHelper(
            Request::version(),
            std::min(setup_.unmountTimeLimit, std::chrono::milliseconds(std::chrono::seconds(5))));
        if (reply.version && *reply.version != SnapshotHelper::version)
            return Failure::helperRefused(
                SnapshotHelperProtocol::versionMismatch(*reply.version, SnapshotHelper::version));
    } catch (const Failure&) {
    }
    return std::nullopt;
}

void SnapshotHelperClient::unmount(const std::string& folder) {
    try {
        // A refusal carries its text, but nothing the caller could do with it.
        withHelper(Request::unmount(folder), setup_.unmountTimeLimit);
    } catch (const std::exception&) {
    }
}

// For descriptor 7 the path is "/proc/self/fd/7/."; it must not be used once the last copy of the
// view is gone, as the number may then name another file.
std::string SnapshotHelperClient::Mounted::readFrom() const {
    if (!view || !view->isOpen()) return folder;
    // "/." so that the path names the folder itself, not the link to it.
    return "/proc/self/fd/" + std::to_string(view->get()) + "/.";
}

Reply SnapshotHelperClient::withHelper(const Request& request, std::chrono::milliseconds timeLimit,
                                       FileDescriptor* passed,
                                       std::optional<HelperSocket>* kept) const {
    HelperSocket connection(-1);
    // Connecting counts toward the time limit: a helper that takes no connection says so.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    try {
        connection = HelperSocket::connect(setup_.socketPath, deadline);
    } catch (const HelperConnectionError& error) {
        throw Failure::helperUnreachable(error.what());
    }
    // In place of a code signature: only the installed helper runs as this user.
    if (connection.peer().uid != setup_.helperUserID)
        throw Failure::helperUnreachable("the program answering at " + setup_.socketPath +
                                         " is not the installed helper");

    detail::AnswerOnce<Reply> answer(connection);
    FileDescriptor received;
    // Send and receive carry no deadline of their own: the calling thread keeps the time and ends
    // them by shutting the connection down. The lambda refers to locals of this call, so it must
    // be joined before they go.
    std::thread exchange([&] {
        try {
            connection.sendFrame(SnapshotHelperProtocol::encode(request));
            const std::string body =
                connection.receiveFrame(SnapshotHelper::maximumReplyBytes, std::nullopt, &received);
            if (auto reply = SnapshotHelperProtocol::decodeReply(body)) {
                // A kept connection has to stay open past the answer, since its end is later read
                // as a lost view.
                answer.finish(std::move(*reply), kept != nullptr);
            } else {
                answer.finish(std::make_exception_ptr(
                    Failure::helperUnreachable("the helper's answer could not be read")));
            }
        } catch (const HelperConnectionError& error) {
            answer.finish(std::make_exception_ptr(Failure::helperUnreachable(error.what())));
        }
    });
    // The deadline was set before connecting: with a 120 s limit, 10 s spent connecting leaves 110
    // s here, yet the message names the whole 120. A reply that slips in just before this finish
    // still wins.
    if (answer.answer().wait_until(deadline) != std::future_status::ready) {
        answer.finish(std::make_exception_ptr(Failure::helperUnreachable(
            "no answer came within " + seconds(timeLimit) + " seconds")));
    }
    exchange.join();  // the first finish shut the connection down, so the exchange ends
    // Rethrows a stored Failure, in which case neither `passed` nor `kept` is touched.
    Reply reply = answer.answer().get();
    // Only with an answer: a descriptor that came after the time limit is closed.
    if (passed != nullptr) *passed = std::move(received);
    // Moved only after the join, because the exchange uses the connection by reference until it
    // ends.
    if (kept != nullptr) kept->emplace(std::move(connection));
    return reply;
}

}  // namespace tandrel
