#pragma once
// Numbers, byte counts and relative times written for people in the current locale
// (see TextLocale.hpp). ICU formatters are kept per thread and locale; every
// function is total and callable from any thread.

#include <cstdint>
#include <string>

namespace tandrel::text {

// n in the decimal style with the locale's grouping ("1,234"; "1.234" in German).
std::string grouped(std::int64_t n);

// A byte count in file style: decimal units (1 KB = 1,000 bytes), the largest unit in
// which the number is at least 1, no fraction digits for bytes and KB, at most one for
// MB, at most two for GB and up, rounded half to even, trailing zeros dropped. Below
// 1 KB the unit is "bytes" ("byte" for exactly 1). The unit is chosen before rounding,
// so 999,999 bytes read "1,000 KB".
std::string byteCount(std::uint64_t n);

// How long ago a moment `secondsAgo` in the past was, in the largest whole unit with
// its full name: "5 minutes ago", "3 hours ago", "2 weeks ago". Seconds below 60,
// minutes below an hour, hours below a day, days below 7, weeks below 30 days,
// months below 365 days, then years; always rounded down. Negative values count as 0.
std::string relativeAgo(double secondsAgo);

}  // namespace tandrel::text
