#include "helper/HelperServer.hpp"

#include "helper-protocol/SnapshotHelper.hpp"
#include "helper/HelperLog.hpp"

#include <cerrno>
#include <thread>

namespace tandrel {

HelperServer::HelperServer(HelperSocket listening, CallerPolicy policy, Helper& helper,
                           std::chrono::seconds timeLimit)
    : listening_(std::move(listening)),
      policy_(std::move(policy)),
      helper_(helper),
      timeLimit_(timeLimit),
      active_(std::make_shared<Active>()) {}

void HelperServer::answer(const HelperSocket& connection, const PeerCredentials& caller,
                          Helper& helper, std::chrono::seconds timeLimit) {
    std::optional<SnapshotHelperProtocol::Request> request;
    try {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        const std::string body =
            connection.receiveFrame(SnapshotHelper::maximumRequestBytes, deadline);
        request = SnapshotHelperProtocol::decodeRequest(body);
    } catch (const HelperConnectionError& error) {
        HelperLog::write("Refused " + HelperLog::who(caller) + ": " + error.what());
        return;
    }
    if (!request) {
        HelperLog::write("Refused " + HelperLog::who(caller) + ": the request could not be read");
        return;
    }
    const auto reply = helper.handle(*request, caller);
    try {
        connection.sendFrame(SnapshotHelperProtocol::encode(reply),
                             std::chrono::steady_clock::now() + timeLimit);
    } catch (const HelperConnectionError& error) {
        HelperLog::write("The reply to " + HelperLog::who(caller) +
                         " could not be given: " + error.what());
        // No one will give back a mount whose folder its caller never heard of.
        if (reply.folder) helper.unmount(*reply.folder, caller);
    }
}

bool HelperServer::admit(Active& active, uid_t user, std::string& why) {
    const std::lock_guard guard(active.lock);
    if (active.total >= maximumConnections) {
        why = "the helper is serving as many connections as it takes";
        return false;
    }
    std::size_t& mine = active.byUser[user];
    if (mine >= maximumConnectionsPerUser) {
        why = "the user already has " + std::to_string(mine) + " connections open";
        return false;
    }
    ++mine;
    ++active.total;
    return true;
}

void HelperServer::release(Active& active, uid_t user) {
    const std::lock_guard guard(active.lock);
    --active.total;
    if (--active.byUser[user] == 0) active.byUser.erase(user);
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
        const PeerCredentials caller = connection->peer();
        if (!policy_.allows(caller)) {
            HelperLog::write("Refused " + HelperLog::who(caller) +
                             ": neither root, nor a member of the group \"" +
                             std::string(SnapshotHelper::clientGroup) + "\", nor a listed user");
            continue;
        }
        std::string why;
        if (!admit(*active_, caller.uid, why)) {
            HelperLog::write("Refused " + HelperLog::who(caller) + ": " + why);
            continue;
        }
        std::thread([connection = std::move(*connection), caller, &helper = helper_,
                     timeLimit = timeLimit_, active = active_]() mutable {
            answer(connection, caller, helper, timeLimit);
            release(*active, caller.uid);
        }).detach();
    }
}

}  // namespace tandrel
