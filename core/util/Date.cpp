/*
 * Converts between system clock time points and Date, and rounds dates to milliseconds, passing
 * through Unix time each way.
 */
#include "core/util/Date.hpp"

#include "core/util/Clock.hpp"

#include <cmath>

namespace tandrel {

// 2000 Gregorian years are 730,485 days, and 730,485 × 86,400 seconds gives this offset before
// 2001.
const Date Date::distantPast = Date(-63113904000.0);

Date Date::fromTimePoint(std::chrono::system_clock::time_point point) {
    const auto sinceEpoch = std::chrono::duration<double>(point.time_since_epoch());
    return fromUnixTime(sinceEpoch.count());
}

std::chrono::system_clock::time_point Date::timePoint() const {
    const auto sinceEpoch = std::chrono::duration<double>(unixTime());
    // The cast truncates toward zero, so a fraction finer than the clock's tick is dropped.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

Date Date::repositoryPrecision() const {
    // std::round rounds halfway cases away from zero.
    return fromUnixTime(std::round(unixTime() * 1000.0) / 1000.0);
}

Date Date::repositoryNow(const Clock& clock) {
    return clock.now().repositoryPrecision();
}

Date Date::repositoryNow() {
    return repositoryNow(Clock::system());
}

}  // namespace tandrel
