#pragma once
// The helper's listener: each connection is checked against the caller policy before
// anything is read (a caller not allowed is closed without a reply), then carries one
// request of at most 4 KiB, which is answered on that connection's own thread.

#include "helper-protocol/HelperSocket.hpp"
#include "helper/CallerPolicy.hpp"
#include "helper/Helper.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

namespace tandrel {

class HelperServer {
public:
    // Connections served at once; more wait in the listen queue or are closed.
    static constexpr std::size_t maximumConnections = 16;
    // A caller has this long to send its request.
    static constexpr std::chrono::seconds requestTimeLimit{10};

    // `helper` must outlive the server and its connections.
    HelperServer(HelperSocket listening, CallerPolicy policy, Helper& helper);

    // Serves connections until the listening socket fails.
    void serve();

    // One accepted connection, start to end.
    static void answer(const HelperSocket& connection, const CallerPolicy& policy, Helper& helper);

private:
    HelperSocket listening_;
    CallerPolicy policy_;
    Helper& helper_;
    std::shared_ptr<std::atomic<std::size_t>> active_;
};

}  // namespace tandrel
