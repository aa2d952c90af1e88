#include "helper/Refusing.hpp"

namespace tandrel {

Refusing::Refusing(std::size_t most, Clock::duration heldFor, Close close)
    : most_(most),
      heldFor_(heldFor),
      close_(std::move(close)),
      thread_([this] { closeInTurn(); }) {}

Refusing::~Refusing() {
    {
        const std::lock_guard guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool Refusing::hold(HelperSocket& connection) {
    bool first = false;
    {
        const std::lock_guard guard(lock_);
        if (held_.size() >= most_) return false;
        first = held_.empty();
        held_.push_back(Held{std::move(connection), Clock::now() + heldFor_});
    }
    // Only the first wakes the thread: while any are held it waits for the oldest, which
    // is due before this one, so a burst of refusals costs it no wake-up each.
    if (first) changed_.notify_one();
    return true;
}

void Refusing::closeInTurn() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (held_.empty()) {
            if (ending_) return;
            changed_.wait(guard);
            continue;
        }
        if (!ending_ && Clock::now() < held_.front().due) {
            changed_.wait_until(guard, held_.front().due);
            continue;
        }
        HelperSocket connection = std::move(held_.front().connection);
        held_.pop_front();
        // Closed without the lock: taking the next connections goes on meanwhile.
        guard.unlock();
        close_(std::move(connection));
        guard.lock();
    }
}

}  // namespace tandrel
