#pragma once
// Guards a waiter that several callbacks may try to wake (a connection's completion
// and its time limit): the first claim wins, every later one does nothing.

#include <mutex>

namespace tandrel {

class Resumed {
public:
    // True for the first caller only.
    bool claim() {
        std::lock_guard lock(lock_);
        if (done_) return false;
        done_ = true;
        return true;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

}  // namespace tandrel
