/*
 * Converts between dates and day numbers by counting years from March, which puts the leap day at
 * the year's end. Both directions work in eras of 400 years, or 146097 days, and shift by 719468,
 * the days from 0000-03-01 to 1970-01-01.
 */
#pragma once
// Proleptic Gregorian calendar arithmetic in UTC on whole days since 1970-01-01,
// with integers only (after H. Hinnant's public days-from-civil algorithms).

#include <cstdint>

namespace tandrel {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1...12
    unsigned day = 1;    // 1...31

    friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

constexpr bool isLeapYear(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, since it indexes the table unchecked.
constexpr unsigned daysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29u : days[month - 1];
}

// Days from 1970-01-01 to the given date (negative before it).
constexpr std::int64_t daysFromCivil(CivilDate date) {
    const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    // Rounds down for negative years: -1 falls in era -1 as year 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yearOfEra = static_cast<std::uint64_t>(y - era * 400);
    const std::uint64_t m = date.month;
    // March counts as month 0 and February as 11. April 1 gives (153 + 2) / 5 = 31.
    const std::uint64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    const std::uint64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The date that lies `days` days after 1970-01-01.
constexpr CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<std::uint64_t>(days - era * 146097);
    // The corrections remove leap days before dividing: the era's last day, 146096, gives 145999 /
    // 365 = 399, not 400.
    const std::uint64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t mp = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year =
        static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

}  // namespace tandrel
