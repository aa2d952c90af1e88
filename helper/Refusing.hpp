#pragma once
// The connections the helper refuses, held unanswered for a while before they are closed
// on a thread of their own. Taking and judging the next connections never waits for a
// refusal, so a member's connection behind any number of others in the listen queue is
// reached as fast as they can be taken; and whoever connects again as soon as theirs is
// closed (a flood of reconnecting threads, a burst made again at once) makes a few
// connections a second, not thousands, and so takes little of the machine from the
// members being served. At most a bounded number are held, each an open descriptor; one
// past them is refused at once by whoever took it.

#include "helper-protocol/HelperSocket.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tandrel {

class Refusing {
public:
    using Clock = std::chrono::steady_clock;
    // Closes one connection unanswered.
    using Close = std::function<void(HelperSocket)>;

    // Holds at most `most` connections, each for `heldFor` from when it is handed over,
    // then closes it with `close`, in the order they came.
    Refusing(std::size_t most, Clock::duration heldFor, Close close);
    // Closes every connection still held at once, then ends.
    ~Refusing();
    Refusing(const Refusing&) = delete;
    Refusing& operator=(const Refusing&) = delete;

    // Takes `connection` to be closed in its turn; false, leaving it with the caller,
    // when as many as it holds are held already.
    bool hold(HelperSocket& connection);

private:
    struct Held {
        HelperSocket connection;
        Clock::time_point due;
    };
    void closeInTurn();

    std::size_t most_;
    Clock::duration heldFor_;
    Close close_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Held> held_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace tandrel
