#pragma once
// The one way the core reads the present time, so tests can hand in a fixed clock.

#include "core/util/Date.hpp"

namespace tandrel {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    // The machine's real-time clock.
    static const Clock& system();
};

// A clock that says whatever it was last set to; for tests and replays.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Date moment) : moment_(moment) {}
    Date now() const override { return moment_; }
    void set(Date moment) { moment_ = moment; }

private:
    Date moment_;
};

}  // namespace tandrel
