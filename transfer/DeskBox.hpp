#pragma once
// The listening side's one pairing desk behind its lock. Every read or change takes
// the lock for exactly that step; nothing holds it across a network wait.

#include "transfer/PairingDesk.hpp"

#include <mutex>
#include <utility>

namespace tandrel {

class DeskBox {
public:
    explicit DeskBox(PairingDesk desk = {}) : desk_(std::move(desk)) {}

    // Runs `step` on the desk under the lock and returns what it returns.
    template <class Step>
    decltype(auto) with(Step&& step) {
        std::lock_guard guard(lock_);
        return std::forward<Step>(step)(desk_);
    }
    // A copy of the desk taken under the lock.
    PairingDesk copy() {
        std::lock_guard guard(lock_);
        return desk_;
    }

private:
    std::mutex lock_;
    PairingDesk desk_;
};

}  // namespace tandrel
