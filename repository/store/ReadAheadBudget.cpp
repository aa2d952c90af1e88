/*
 * Admits takes strictly by turn number until close(), so a small later read waits behind a large
 * earlier one.
 */
#include "repository/store/ReadAheadBudget.hpp"

namespace tandrel {

void ReadAheadBudget::take(std::size_t turn, std::int64_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return closed_ || (nextTurn_ == turn && (held_ == 0 || held_ + bytes <= limit_));
    });
    held_ += bytes;
    // After close() takes may pass out of turn; only the expected one advances the count.
    if (nextTurn_ == turn) ++nextTurn_;
    changed_.notify_all();
}

void ReadAheadBudget::give(std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
    changed_.notify_all();
}

void ReadAheadBudget::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace tandrel
