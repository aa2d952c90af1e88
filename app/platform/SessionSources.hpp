#pragma once
// What the scheduling loop reads of the session: the machine's power and how long
// the user has been away. The readers of this folder answer them from the desktop's
// services; tests answer them with fakes.

#include "core/policy/WorkConditions.hpp"

#include <optional>

namespace tandrel::qtplatform {

// The machine's power: on battery, its charge, the power-saving profile. May block;
// called on a worker.
class PowerSource {
public:
    virtual ~PowerSource() = default;
    virtual PowerConditions::State current() const = 0;
};

// Seconds since the user last touched the machine; nothing when it cannot be known.
// May block; called on a worker.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    virtual std::optional<double> secondsSinceInput() const = 0;
};

}  // namespace tandrel::qtplatform
