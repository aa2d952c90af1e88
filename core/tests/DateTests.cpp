/*
 * Checks the conversions between dates counted from 2001, Unix time counted from 1970 and calendar
 * days, along with rounding to the millisecond precision that repositories use. Rounded values are
 * compared with a small tolerance where the shift between the two epochs costs accuracy, and
 * exactly where both sides carry the same error.
 */
#include "core/util/CivilDate.hpp"
#include "core/util/Clock.hpp"
#include "core/util/Date.hpp"

#include <gtest/gtest.h>

namespace tandrel::dateTests {
namespace {

TEST(Date, ConvertsToUnixTimeAndTimePoints) {
    EXPECT_EQ(Date(0).unixTime(), 978307200.0);
    EXPECT_EQ(Date::fromUnixTime(0).timeIntervalSinceReferenceDate, -978307200.0);
    // Half a second is exact in binary, so the round trip can be compared without a tolerance.
    const Date moment(123456.5);
    EXPECT_EQ(Date::fromTimePoint(moment.timePoint()), moment);
    EXPECT_EQ(moment.addingTimeInterval(10).timeIntervalSince(moment), 10.0);
}

// Dates count from 2001, so a moment near 1970 carries about 1e-7 s of representation
// error; the rounding itself must still land on the right millisecond.
TEST(Date, RepositoryPrecisionRoundsHalfAwayFromZero) {
    // One sixteenth of a second is 62.5 ms and exact in binary, which makes it a true tie: it goes
    // to 63 ms, and its negative to -63 ms.
    EXPECT_NEAR(Date::fromUnixTime(1.0 / 16).repositoryPrecision().unixTime(), 0.063, 1e-6);
    EXPECT_NEAR(Date::fromUnixTime(-1.0 / 16).repositoryPrecision().unixTime(), -0.063, 1e-6);
    // Both sides pass through the same rounding, so they can be compared exactly.
    EXPECT_EQ(Date(0.0625).repositoryPrecision(), Date(0.063).repositoryPrecision());
    // Halfway is judged on the count from 1970, which is positive here.
    EXPECT_EQ(Date(-0.0625).repositoryPrecision(), Date(-0.062).repositoryPrecision());
    const Date onMillisecond = Date::fromUnixTime(1767601800.25);
    EXPECT_EQ(onMillisecond.repositoryPrecision(), onMillisecond);
    // Rounding a second time must change nothing, or a date would drift each time it is rounded
    // again.
    for (double seconds : {0.0004, 12345.6789, -98765.4321, 7.0005, 800000000.1234567}) {
        const Date once = Date(seconds).repositoryPrecision();
        EXPECT_EQ(once.repositoryPrecision(), once) << seconds;
    }
}

TEST(Date, RepositoryNowReadsTheGivenClock) {
    FixedClock clock(Date::fromUnixTime(10.0006));
    EXPECT_NEAR(Date::repositoryNow(clock).unixTime(), 10.001, 1e-6);
}

TEST(CivilDate, RoundTripsAndKnowsLeapRules) {
    EXPECT_EQ(daysFromCivil({1970, 1, 1}), 0);
    // 31 years of 365 days plus the 8 leap days from 1972 to 2000 make 11323.
    EXPECT_EQ(daysFromCivil({2001, 1, 1}), 11323);
    EXPECT_EQ(civilFromDays(daysFromCivil({2024, 2, 29})), (CivilDate{2024, 2, 29}));
    // Centuries are leap years only when 400 divides them, so 2100 is not one and 2000 is.
    EXPECT_EQ(daysInMonth(2100, 2), 28u);
    EXPECT_EQ(daysInMonth(2000, 2), 29u);
    // Covers about 2,700 years on either side of 1970. The step of 997 days lands on varying
    // months and days.
    for (std::int64_t day = -1'000'000; day <= 1'000'000; day += 997) {
        EXPECT_EQ(daysFromCivil(civilFromDays(day)), day);
    }
    EXPECT_EQ(Date::distantPast.unixTime(), static_cast<double>(daysFromCivil({1, 1, 1}) * 86400));
}

}  // namespace
}  // namespace tandrel::dateTests
