#pragma once
// Closes a transport if a test step takes longer than it should, so that a fault
// shows as a failure instead of a hang.

#include "transfer/FrameLink.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tandrel::testing {

class Watchdog {
public:
    Watchdog(FrameTransport& transport, std::chrono::milliseconds limit)
        : thread_([this, &transport, limit] {
              std::unique_lock lock(lock_);
              if (!changed_.wait_for(lock, limit, [this] { return dismissed_; })) {
                  fired = true;
                  transport.close();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(lock_);
            dismissed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    bool fired = false;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool dismissed_ = false;
    std::thread thread_;
};

}  // namespace tandrel::testing
