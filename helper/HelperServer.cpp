#include "helper/HelperServer.hpp"

#include "helper-protocol/SnapshotHelper.hpp"

#include <cerrno>
#include <thread>

namespace tandrel {

HelperServer::HelperServer(HelperSocket listening, CallerPolicy policy, Helper& helper)
    : listening_(std::move(listening)),
      policy_(std::move(policy)),
      helper_(helper),
      active_(std::make_shared<std::atomic<std::size_t>>(0)) {}

void HelperServer::answer(const HelperSocket& connection, const CallerPolicy& policy,
                          Helper& helper) {
    if (!policy.allows(connection.peer())) return;
    try {
        const auto deadline = std::chrono::steady_clock::now() + requestTimeLimit;
        const std::string body =
            connection.receiveFrame(SnapshotHelper::maximumRequestBytes, deadline);
        const auto request = SnapshotHelperProtocol::decodeRequest(body);
        if (!request) return;
        const auto reply = helper.handle(*request);
        connection.sendFrame(SnapshotHelperProtocol::encode(reply),
                             std::chrono::steady_clock::now() + requestTimeLimit);
    } catch (const HelperConnectionError&) {
        // The caller went away or sent too much; there is no one to tell.
    }
}

void HelperServer::serve() {
    for (;;) {
        auto connection = listening_.accept();
        if (!connection) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
            // Out of descriptors or memory for a moment: let running requests finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Refuse before a thread is spent on a caller who may not ask anything.
        if (!policy_.allows(connection->peer())) continue;
        if (active_->fetch_add(1) >= maximumConnections) {
            active_->fetch_sub(1);
            continue;
        }
        std::thread([connection = std::move(*connection), policy = policy_, &helper = helper_,
                     active = active_]() mutable {
            answer(connection, policy, helper);
            active->fetch_sub(1);
        }).detach();
    }
}

}  // namespace tandrel
