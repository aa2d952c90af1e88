/*
 * Writes a date as fixed-width UTC text and reads that same form back. Writing rounds to whole
 * milliseconds once, then splits that integer into days, seconds of the day and milliseconds.
 * Reading walks the text with a cursor from left to right, checks the ranges of the fields, and
 * rebuilds the integer count before dividing. Both directions count days from 1970-01-01.
 */
#include "core/util/ISO8601DateFormatter.hpp"

#include "core/util/CivilDate.hpp"

#include <cmath>
#include <cstdio>

namespace tandrel {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Integer division in C++ truncates toward zero, which would leave negative remainders for moments
// before 1970. Rounding down keeps them in range: -1 / 1000 gives -1 here, not 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

// A small cursor over the text that reads fixed-width decimal fields.
struct Reader {
    std::string_view text;
    std::size_t position = 0;

    bool atEnd() const { return position == text.size(); }
    bool literal(char expected) {
        if (position < text.size() && text[position] == expected) {
            ++position;
            return true;
        }
        return false;
    }
    std::optional<unsigned> digits(std::size_t count) {
        // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (text.size() - position < count) return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[position + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        // The cursor moves only once all the digits are accepted; a failed read leaves it where it
        // was.
        position += count;
        return value;
    }
};

}  // namespace

std::string ISO8601DateFormatter::string(Date date) const {
    // Rounding comes before the split so that a carry reaches the larger fields: 59.9996 seconds
    // becomes 60000 ms and prints as the next minute, never as 1000 milliseconds.
    const auto totalMilliseconds =
        static_cast<std::int64_t>(std::llround(date.unixTime() * 1000.0));
    const std::int64_t totalSeconds = floorDivide(totalMilliseconds, 1000);
    // One millisecond before 1970 is -1 in total: seconds become -1 and milliseconds 999, then
    // days -1 and second of day 86399, which prints as 1969-12-31T23:59:59.999Z.
    const auto milliseconds = static_cast<unsigned>(totalMilliseconds - totalSeconds * 1000);
    const std::int64_t days = floorDivide(totalSeconds, kSecondsPerDay);
    const auto secondOfDay = static_cast<unsigned>(totalSeconds - days * kSecondsPerDay);
    const CivilDate civil = civilFromDays(days);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<long long>(civil.year), civil.month, civil.day, secondOfDay / 3600,
                  secondOfDay / 60 % 60, secondOfDay % 60, milliseconds);
    return buffer;
}

std::optional<Date> ISO8601DateFormatter::date(std::string_view text) const {
    Reader reader{text};
    const auto year = reader.digits(4);
    if (!year || !reader.literal('-')) return std::nullopt;
    const auto month = reader.digits(2);
    if (!month || !reader.literal('-')) return std::nullopt;
    const auto day = reader.digits(2);
    if (!day || !reader.literal('T')) return std::nullopt;
    const auto hour = reader.digits(2);
    if (!hour || !reader.literal(':')) return std::nullopt;
    const auto minute = reader.digits(2);
    if (!minute || !reader.literal(':')) return std::nullopt;
    const auto second = reader.digits(2);
    if (!second || !reader.literal('.')) return std::nullopt;
    // Exactly the form the writer gives: three digits of milliseconds and "Z". A finer
    // fraction or an offset would read and then be written back as other bytes.
    const auto milliseconds = reader.digits(3);
    if (!milliseconds || !reader.literal('Z') || !reader.atEnd()) return std::nullopt;

    // The month is checked before daysInMonth is called with it. A leap second written as 60 is
    // refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(CivilDate{*year, *month, *day});
    const std::int64_t seconds =
        days * kSecondsPerDay + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second;
    // Milliseconds are added as an integer count first so that a written date reads
    // back to exactly the value it was written from.
    return Date::fromUnixTime(static_cast<double>(seconds * 1000 + *milliseconds) / 1000.0);
}

}  // namespace tandrel
