#include "app/model/central/KeyringWrites.hpp"

namespace tandrel::model {

KeyringWrites::~KeyringWrites() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, lastWait, [this] { return queued_.empty() && !writing_; });
    }
    // Past the wait, the write under way gives up and the rest are dropped.
    giveUp_.request_stop();
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void KeyringWrites::run(Write write) {
    std::scoped_lock lock(mutex_);
    queued_.push_back(std::move(write));
    if (!worker_.joinable())
        worker_ = std::jthread([this](const std::stop_token& stop) { work(stop); });
    changed_.notify_all();
}

std::size_t KeyringWrites::pending() const {
    std::scoped_lock lock(mutex_);
    return queued_.size() + (writing_ ? 1 : 0);
}

void KeyringWrites::work(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !queued_.empty(); });
        if (stop.stop_requested() || giveUp_.stop_requested()) return;
        Write write = std::move(queued_.front());
        queued_.pop_front();
        writing_ = true;
        lock.unlock();
        try {
            write(giveUp_.get_token());
        } catch (...) {
            // A write that failed leaves the keyring as it was; the next start says what
            // is missing.
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace tandrel::model
