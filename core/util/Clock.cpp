/*
 * Supplies the real-time clock as one stateless object, built on first use and shared by
 * reference.
 */
#include "core/util/Clock.hpp"

namespace tandrel {
namespace {

class SystemClock final : public Clock {
public:
    Date now() const override { return Date::fromTimePoint(std::chrono::system_clock::now()); }
};

}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tandrel
