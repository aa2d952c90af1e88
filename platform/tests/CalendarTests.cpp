/*
 * Checks how a calendar turns seconds since 1970 into an hour of the day, for named zones, for UTC
 * and for the zone the environment sets. Two fixed moments close to midnight UTC serve the zone
 * tests, so a wrong offset shows up as a wrong hour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/calendar/Calendar.hpp"
#include "platform/testing/ScopedEnvironment.hpp"

namespace tandrel::calendarTests {
namespace {

// 2026-07-01 00:30:00 UTC and 2026-01-15 23:30:00 UTC.
constexpr double summerNight = 1'782'865'800;
constexpr double winterEvening = 1'768'519'800;

TEST(Calendar, HourOfDayFollowsTheZoneAndItsDaylightTime) {
    const auto berlin = Calendar::inTimeZone("Europe/Berlin");
    const auto newYork = Calendar::inTimeZone("America/New_York");
    const auto kolkata = Calendar::inTimeZone("Asia/Kolkata");
    ASSERT_TRUE(berlin && newYork && kolkata);
    EXPECT_EQ(Calendar::utc().hourOfDay(summerNight), 0);
    EXPECT_EQ(berlin->hourOfDay(summerNight), 2);     // summer time, UTC+2
    EXPECT_EQ(berlin->hourOfDay(winterEvening), 0);   // winter time, UTC+1, past midnight
    EXPECT_EQ(newYork->hourOfDay(summerNight), 20);   // the evening before
    EXPECT_EQ(kolkata->hourOfDay(winterEvening), 5);  // 05:00 at UTC+5:30
    // One second before 1970 is 23:59:59 of the day before; a remainder that kept its minus sign
    // would not give 23.
    EXPECT_EQ(Calendar::utc().hourOfDay(-1), 23);     // before 1970
    EXPECT_EQ(berlin->timeZoneIdentifier(), "Europe/Berlin");
}

TEST(Calendar, UnknownZonesAndOddMomentsStayTotal) {
    EXPECT_FALSE(Calendar::inTimeZone("Mars/Olympus_Mons").has_value());
    EXPECT_FALSE(Calendar::inTimeZone("").has_value());
    EXPECT_EQ(Calendar::utc().hourOfDay(std::nan("")), 0);
    EXPECT_EQ(Calendar::utc().hourOfDay(INFINITY), 0);
    // Some 31 million years ahead: no exact hour is asked for, only one within range.
    const int far = Calendar::utc().hourOfDay(1e15);
    EXPECT_GE(far, 0);
    EXPECT_LE(far, 23);
}

TEST(Calendar, CurrentFollowsTheEnvironment) {
    {
        // The block puts TZ back before the next setting; 00:30 UTC is 09:30 in Tokyo.
        const testing::ScopedEnvironment zone("TZ", "Asia/Tokyo");
        EXPECT_EQ(Calendar::current().hourOfDay(summerNight), 9);
    }
    const testing::ScopedEnvironment zone("TZ", "UTC");
    EXPECT_EQ(Calendar::current().hourOfDay(summerNight), 0);
}

}  // namespace
}  // namespace tandrel::calendarTests
