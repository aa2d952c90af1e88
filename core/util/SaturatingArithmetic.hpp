#pragma once
// Signed 64-bit sums that stop at the type's limits instead of overflowing, for
// counters and estimates read from outside that may sit near them.

#include <cstdint>
#include <limits>

namespace tandrel {

constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

}  // namespace tandrel
