#pragma once
// One thread that runs every network callback of its owner (a transfer server or
// client) one after another: the serial queue of the link layer. Links hold their
// queue, so it lives until the last of them is gone.

#include <memory>

namespace asio {
class io_context;
}

namespace tandrel {

class NetworkQueue {
public:
    static std::shared_ptr<NetworkQueue> make();
    ~NetworkQueue();
    NetworkQueue(const NetworkQueue&) = delete;
    NetworkQueue& operator=(const NetworkQueue&) = delete;

    asio::io_context& context();
    // True on the queue's own thread, where nothing may wait for the queue.
    bool isCurrent() const;

private:
    NetworkQueue();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tandrel
