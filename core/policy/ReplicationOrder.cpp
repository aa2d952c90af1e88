/*
 * Sorts a copy of the caller's locations, so the input stays untouched and ties keep their given
 * order.
 */
#include "core/policy/ReplicationOrder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandrel {

std::vector<ReplicationOrder::Location> ReplicationOrder::order(
    std::span<const Location> locations) {
    const auto speed = [](const Location& location) {
        const auto measured = location.bytesPerSecond;
        // NaN compares false with everything, which would break the strict weak ordering
        // std::stable_sort requires.
        if (!measured || std::isnan(*measured)) return std::numeric_limits<double>::max();
        return *measured;
    };
    std::vector<Location> ordered(locations.begin(), locations.end());
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Location& a, const Location& b) {
        if (a.unconfirmed != b.unconfirmed) return !a.unconfirmed;
        return speed(a) > speed(b);
    });
    return ordered;
}

}  // namespace tandrel
