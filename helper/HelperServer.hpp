#pragma once
// The helper's listener: each connection is checked against the caller policy before
// anything is read (a caller not allowed is closed without a reply), then carries one
// request of at most 4 KiB, which is answered on that connection's own thread. No one
// user can take all the connections: each holds only a few at once, so the others are
// always served. A snapshot mounted for a caller who is gone before the reply reaches
// them is given back at once.

#include "helper-protocol/HelperSocket.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/Helper.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tandrel {

class HelperServer {
public:
    // Connections served at once; more wait in the listen queue or are closed.
    static constexpr std::size_t maximumConnections = 16;
    // Connections one user may hold at once; more are closed without a reply.
    static constexpr std::size_t maximumConnectionsPerUser = 2;
    // A caller has this long to send its request, unless the server is given another.
    static constexpr std::chrono::seconds requestTimeLimit{10};

    // `helper` must outlive the server and its connections.
    HelperServer(HelperSocket listening, CallerPolicy policy, Helper& helper,
                 std::chrono::seconds timeLimit = requestTimeLimit);

    // Serves connections until the listening socket fails.
    void serve();

    // One accepted connection, start to end.
    static void answer(const HelperSocket& connection, const PeerCredentials& caller,
                       Helper& helper, std::chrono::seconds timeLimit = requestTimeLimit);

private:
    // The connections being served, in all and by user.
    struct Active {
        std::mutex lock;
        std::size_t total = 0;
        std::map<uid_t, std::size_t> byUser;
    };
    // Counts a connection of `user` in; false when the user or the helper is at its limit.
    static bool admit(Active& active, uid_t user, std::string& why);
    static void release(Active& active, uid_t user);

    HelperSocket listening_;
    CallerPolicy policy_;
    Helper& helper_;
    std::chrono::seconds timeLimit_;
    std::shared_ptr<Active> active_;
};

}  // namespace tandrel
