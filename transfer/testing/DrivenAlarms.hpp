#pragma once
// Alarms on a clock that only the test moves: advance() rings, on the calling
// thread, every alarm that has come due.

#include "transfer/Alarms.hpp"

#include <mutex>
#include <vector>

namespace tandrel::testing {

class DrivenAlarms final : public Alarms {
public:
    std::unique_ptr<Alarm> after(std::chrono::milliseconds after,
                                 std::function<void()> ring) override;
    // Moves the clock on and rings what came due.
    void advance(std::chrono::milliseconds by);
    // Alarms set and not yet rung or cancelled.
    std::size_t pending() const;

private:
    struct Entry;
    mutable std::mutex lock_;
    std::chrono::milliseconds now_{0};
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace tandrel::testing
