#pragma once
// Counts the calls inside a piece of work at once and, on request, holds each until a
// number of them have been inside together: a test of work that should overlap then
// waits for the overlap it means rather than making it likely with delays.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tandrel::testing {

class OverlapLatch {
public:
    // While alive, the call counts as inside.
    class Inside {
    public:
        explicit Inside(OverlapLatch& latch) : latch_(latch) {}
        ~Inside() { latch_.leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        OverlapLatch& latch_;
    };

    // From now on, held calls wait until this many have been inside at once, or give
    // up after a minute, which only work that never overlaps that far takes: given up
    // on, calls go on unheld and the test fails on the count.
    void holdUntilInside(std::size_t calls) {
        const std::lock_guard lock(mutex_);
        holdUntil_ = calls;
    }

    // Comes in, and when `held`, waits as holdUntilInside() says.
    [[nodiscard]] Inside enter(bool held = true) {
        std::unique_lock lock(mutex_);
        most_ = std::max(most_, ++inside_);
        changed_.notify_all();
        if (held &&
            !changed_.wait_for(lock, std::chrono::minutes(1), [&] { return most_ >= holdUntil_; }))
            holdUntil_ = 0;
        return Inside(*this);
    }

    // The most calls inside at once so far.
    std::size_t most() const {
        const std::lock_guard lock(mutex_);
        return most_;
    }

private:
    void leave() {
        const std::lock_guard lock(mutex_);
        --inside_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t inside_ = 0;
    std::size_t most_ = 0;
    std::size_t holdUntil_ = 0;
};

}  // namespace tandrel::testing
