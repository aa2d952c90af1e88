#include "helper-protocol/SnapshotHelperClient.hpp"

#include "core/model/SnapshotMount.hpp"
#include "core/wording/LocalizedText.hpp"
#include "helper-protocol/AnswerOnce.hpp"
#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/LocalSnapshotTool.hpp"
#include "helper-protocol/ToolOutput.hpp"

#include <thread>

namespace tandrel {
namespace {

using SnapshotHelperProtocol::Reply;
using SnapshotHelperProtocol::Request;

std::string seconds(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000);
}

}  // namespace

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
    }
    return reason_;
}

SnapshotHelperClient::SnapshotHelperClient() : SnapshotHelperClient(Setup{}) {}

SnapshotHelperClient::SnapshotHelperClient(Setup setup) : setup_(std::move(setup)) {
    if (!setup_.snapshotTool) setup_.snapshotTool = [] { return LocalSnapshotTool::run(); };
    if (!setup_.service) setup_.service = std::make_shared<SystemdHelperService>();
}

SnapshotHelperClient::Standing SnapshotHelperClient::install() {
    setup_.service->registerService();
    if (setup_.service->status() == HelperService::Status::requiresApproval)
        setup_.service->openApproval();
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
    const ChildProcess::Result run = setup_.snapshotTool();
    if (run.startError) throw Failure::snapshotNotTaken(*run.startError);
    // A name can only be made of ASCII, so the raw output serves for finding it.
    if (run.exitStatus == 0 && !run.timedOut) {
        if (auto name = SnapshotMount::snapshotName(run.output)) return *name;
    }
    throw Failure::snapshotNotTaken(ToolOutput::text(run.output));
}

std::string SnapshotHelperClient::mountFreshSnapshot() {
    const std::string name = takeSnapshot();
    const Reply reply = withHelper(Request::mount(name), setup_.mountTimeLimit);
    if (reply.folder) return *reply.folder;
    throw Failure::helperRefused(reply.error.value_or("no reason given"));
}

void SnapshotHelperClient::unmount(const std::string& folder) {
    try {
        // A refusal carries its text, but nothing the caller could do with it.
        withHelper(Request::unmount(folder), setup_.unmountTimeLimit);
    } catch (const std::exception&) {
    }
}

Reply SnapshotHelperClient::withHelper(const Request& request,
                                       std::chrono::milliseconds timeLimit) const {
    HelperSocket connection(-1);
    try {
        connection = HelperSocket::connect(setup_.socketPath);
    } catch (const HelperConnectionError& error) {
        throw Failure::helperUnreachable(error.what());
    }
    // In place of a code signature: only the installed helper runs as this user.
    if (connection.peer().uid != setup_.helperUserID)
        throw Failure::helperUnreachable("the program answering at " + setup_.socketPath +
                                         " is not the installed helper");

    detail::AnswerOnce<Reply> answer(connection);
    std::thread exchange([&] {
        try {
            connection.sendFrame(SnapshotHelperProtocol::encode(request));
            const std::string body = connection.receiveFrame(SnapshotHelper::maximumReplyBytes);
            if (auto reply = SnapshotHelperProtocol::decodeReply(body)) {
                answer.finish(std::move(*reply));
            } else {
                answer.finish(std::make_exception_ptr(
                    Failure::helperUnreachable("the helper's answer could not be read")));
            }
        } catch (const HelperConnectionError& error) {
            answer.finish(std::make_exception_ptr(Failure::helperUnreachable(error.what())));
        }
    });
    if (answer.answer().wait_for(timeLimit) != std::future_status::ready) {
        answer.finish(std::make_exception_ptr(Failure::helperUnreachable(
            "no answer came within " + seconds(timeLimit) + " seconds")));
    }
    exchange.join();  // the first finish shut the connection down, so the exchange ends
    return answer.answer().get();
}

}  // namespace tandrel
