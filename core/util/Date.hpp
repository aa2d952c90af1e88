#pragma once
// A moment in time: seconds since 2001-01-01 00:00:00 UTC, as a double. This is the
// unit the system's time rules and stored records use.

#include <chrono>
#include <compare>
#include <functional>

namespace tandrel {

class Clock;

struct Date {
    // Seconds from the Unix epoch to the reference date 2001-01-01 00:00:00 UTC.
    static constexpr double unixTimeOfReferenceDate = 978307200.0;

    double timeIntervalSinceReferenceDate = 0.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate)
        : timeIntervalSinceReferenceDate(secondsSinceReferenceDate) {}

    static constexpr Date fromUnixTime(double secondsSince1970) {
        return Date(secondsSince1970 - unixTimeOfReferenceDate);
    }
    constexpr double unixTime() const {
        return timeIntervalSinceReferenceDate + unixTimeOfReferenceDate;
    }

    static Date fromTimePoint(std::chrono::system_clock::time_point point);
    std::chrono::system_clock::time_point timePoint() const;

    // 0001-01-01 00:00:00 UTC in the proleptic Gregorian calendar: earlier than any real event.
    static const Date distantPast;

    constexpr Date addingTimeInterval(double seconds) const {
        return Date(timeIntervalSinceReferenceDate + seconds);
    }
    // Seconds from `other` to this date (negative when this date is earlier).
    constexpr double timeIntervalSince(Date other) const {
        return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
    }

    // The date rounded to the millisecond (half away from zero, counted from 1970),
    // the precision repository files keep; rounding twice equals rounding once.
    Date repositoryPrecision() const;
    // The present moment at repository precision.
    static Date repositoryNow(const Clock& clock);
    static Date repositoryNow();

    friend constexpr auto operator<=>(Date, Date) = default;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::Date> {
    std::size_t operator()(tandrel::Date date) const noexcept {
        return std::hash<double>{}(date.timeIntervalSinceReferenceDate);
    }
};
