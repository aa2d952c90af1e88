/*
 * Covers the three conditions that can hold automatic work back: the hours set for backups, the
 * network and the power. The moment, calendar or system state is passed in as a value, so the
 * results do not hang on the clock, zone or battery of the machine running the tests. Refusals are
 * compared word for word, which is why the tests that read sentences fix the locale first.
 */
#include "core/policy/BackupWindow.hpp"
#include "core/policy/WorkConditions.hpp"
#include "core/util/JSONCoding.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel::backupConditionsTests {
namespace {

// Each test gets a fresh fixture, so the English locale lasts for exactly one test.
class BackupWindowTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    // Dereferenced without a check, so these tests need a system that knows the Berlin time zone.
    const Calendar berlin = *Calendar::inTimeZone("Europe/Berlin");

    // Half past `hour` on 2026-01-15 in Berlin (UTC+1 in winter).
    static Date atBerlinHour(int hour) {
        const Date berlinMidnight = Date::fromUnixTime(1'768'431'600);  // 2026-01-14 23:00 UTC
        // The half hour keeps each moment clear of the hour's edges. Hour 22 gives 22 * 3,600 +
        // 1,800 = 81,000 seconds after midnight, which is 22:30.
        return berlinMidnight.addingTimeInterval(hour * 3'600.0 + 1'800);
    }
};

// The start hour belongs to the window and the end hour does not: 22:30 and 5:30 are allowed, 6:30
// is refused. With the start after the end, an hour passes if it is at or past 22 or before 6.
TEST_F(BackupWindowTest, WrappingPastMidnight) {
    const BackupWindow window{22, 6, true};
    for (int hour : {22, 23, 0, 5})
        EXPECT_TRUE(window.allows(atBerlinHour(hour), berlin)) << hour;
    for (int hour : {6, 12, 21})
        EXPECT_FALSE(window.allows(atBerlinHour(hour), berlin)) << hour;
    EXPECT_EQ(window.sentence(atBerlinHour(12), berlin),
              "Backups are set to run between 10pm and 6am. You can still back up now whenever you "
              "like.");
    // An allowed hour has no sentence, so callers can take the presence of one as the refusal.
    EXPECT_EQ(window.sentence(atBerlinHour(23), berlin), std::nullopt);
}

// One instant gets different answers, because the hour is read through the calendar passed in and
// not from UTC or the machine's own zone.
TEST_F(BackupWindowTest, TheHourIsTheCalendarsLocalOne) {
    const BackupWindow window{22, 6, true};
    // 21:30 UTC is 22:30 in Berlin and 16:30 in New York.
    const Date moment = atBerlinHour(22);
    EXPECT_TRUE(window.allows(moment, berlin));
    EXPECT_FALSE(window.allows(moment, Calendar::utc()));
    EXPECT_FALSE(window.allows(moment, *Calendar::inTimeZone("America/New_York")));
}

// With the start before the end, the hour has to lie between them: 16:30 is in, 17:30 is out. The
// sentences below are each asked for at an hour outside their window, as there would be none
// inside it.
TEST_F(BackupWindowTest, WindowsWithinOneDayAndHourPhrases) {
    const BackupWindow office{9, 17, true};
    for (int hour : {9, 16})
        EXPECT_TRUE(office.allows(atBerlinHour(hour), berlin)) << hour;
    for (int hour : {8, 17})
        EXPECT_FALSE(office.allows(atBerlinHour(hour), berlin)) << hour;
    EXPECT_EQ(
        office.sentence(atBerlinHour(8), berlin),
        "Backups are set to run between 9am and 5pm. You can still back up now whenever you like.");

    // Hours 0 and 12 are worded as midnight and midday, since "0am" and "12pm" would read badly or
    // be unclear.
    const BackupWindow morning{0, 12, true};
    EXPECT_EQ(morning.sentence(atBerlinHour(13), berlin),
              "Backups are set to run between midnight and midday. You can still back up now "
              "whenever you "
              "like.");
    // Hours 11 and 23 sit on either side of the change from am to pm.
    const BackupWindow late{11, 23, true};
    EXPECT_EQ(late.sentence(atBerlinHour(0), berlin),
              "Backups are set to run between 11am and 11pm. You can still back up now whenever "
              "you like.");
    // The end, 1, comes before the start, 13, so this window runs past midnight and leaves 12:30
    // outside.
    const BackupWindow afternoon{13, 1, true};
    EXPECT_EQ(
        afternoon.sentence(atBerlinHour(12), berlin),
        "Backups are set to run between 1pm and 1am. You can still back up now whenever you like.");
}

// Equal start and end hours mean the whole day, not an empty window. A window that is switched off
// ignores its hours, so 9 to 17 then allows 3:30 as well.
TEST_F(BackupWindowTest, AllDayAndSwitchedOffWindowsAllowEveryHour) {
    for (const BackupWindow window :
         {BackupWindow{5, 5, true}, BackupWindow{22, 6, false}, BackupWindow{9, 17, false}}) {
        for (int hour = 0; hour < 24; ++hour) {
            EXPECT_TRUE(window.allows(atBerlinHour(hour), berlin)) << hour;
            EXPECT_EQ(window.sentence(atBerlinHour(hour), berlin), std::nullopt) << hour;
        }
    }
}

// Hours come from stored settings and may be any 64-bit number, so the rule has to give an answer
// for all of them. Comparing the hours does that, while a subtraction such as 25 minus the lowest
// value would overflow.
TEST_F(BackupWindowTest, StoredHoursOutsideTheDayStayTotal) {
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // The start is below the end, and hour 3 lies between them.
    const BackupWindow wide{lowest, 25, true};
    EXPECT_TRUE(wide.allows(atBerlinHour(3), berlin));
    EXPECT_EQ(wide.sentence(atBerlinHour(3), berlin), std::nullopt);
    // The start is above the end, so the window wraps, but no hour reaches 25 or falls below the
    // lowest number. The sentence must still be built from such hours, and only its presence is
    // checked.
    const BackupWindow never{25, lowest, true};
    EXPECT_FALSE(never.allows(atBerlinHour(3), berlin));
    EXPECT_TRUE(never.sentence(atBerlinHour(3), berlin).has_value());
}

// Fixes the stored form: keys in alphabetical order and hours as whole numbers. A change to it
// would make settings that are already saved unreadable.
TEST_F(BackupWindowTest, SettingsJSON) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    const BackupWindow window{22, 6, true};
    EXPECT_EQ(encoder.encode(window), R"({"enabled":true,"endHour":6,"startHour":22})");
    EXPECT_EQ(decoder.decode<BackupWindow>(encoder.encode(window)), window);
    // Each text breaks one rule: a missing key, a number given as a string, and a fractional hour.
    // They must throw and not fall back to a default.
    for (const char* bad :
         {R"({"startHour":22,"endHour":6})", R"({"startHour":22,"endHour":"6","enabled":true})",
          R"({"startHour":22.5,"endHour":6,"enabled":true})"}) {
        EXPECT_THROW(decoder.decode<BackupWindow>(std::string_view(bad)), DecodingError) << bad;
    }
}

// When both flags are set, the text about the charged connection wins, which only the first case
// can show.
TEST(NetworkConditions, ExpensiveBeforeConstrained) {
    const text::ScopedLocale locale("en_US");
    using NetworkConditions::State;
    using NetworkConditions::Verdict;
    const std::string expensive =
        "This computer is on a connection that charges by the byte, so copies to anywhere that "
        "is not on this computer are waiting. Update All sends them anyway.";
    const std::string constrained =
        "Low Data Mode is on, so copies to anywhere that is not on this computer are waiting. "
        "Update All sends them anyway.";
    EXPECT_EQ(NetworkConditions::shouldSendRemoteCopies({true, true}), Verdict::waiting(expensive));
    EXPECT_EQ(NetworkConditions::shouldSendRemoteCopies({true, false}),
              Verdict::waiting(expensive));
    EXPECT_EQ(NetworkConditions::shouldSendRemoteCopies({false, true}),
              Verdict::waiting(constrained));
    // An unknown network does not hold copies back.
    EXPECT_EQ(NetworkConditions::shouldSendRemoteCopies(State::unknown()), Verdict::go());
    EXPECT_EQ(NetworkConditions::shouldSendRemoteCopies({true, true}).text(), expensive);
    EXPECT_EQ(Verdict::go().text(), std::nullopt);
}

// The order of the rules shows where two apply: at a charge of 0.1 with Low Power Mode on, the
// sentence names the mode and not the battery.
TEST(PowerConditions, LowPowerModeThenBattery) {
    const text::ScopedLocale locale("en_US");
    using PowerConditions::State;
    using PowerConditions::Verdict;
    const std::string lowPower =
        "Low Power Mode is on, so scheduled backups are waiting. You can still back up now "
        "whenever you like.";
    const std::string battery =
        "Waiting for power. Backups resume when this computer is plugged in or the battery is "
        "above 30%.";
    struct Case {
        State state;
        std::optional<std::string> sentence;
    };
    // Low Power Mode waits even when plugged in with a full charge. On battery, 0.29 waits and 0.3
    // goes ahead, as do a missing and a NaN charge. Plugged in, a charge of 0.05 does not matter.
    const Case cases[] = {
        {{false, 1.0, true, false}, lowPower},
        {{true, 0.1, true, true}, lowPower},
        {{true, 0.29, false, false}, battery},
        {{true, 0.0, false, false}, battery},
        {{true, 0.3, false, false}, std::nullopt},
        {{true, std::nullopt, false, false}, std::nullopt},
        {{true, std::nan(""), false, false}, std::nullopt},
        {{false, 0.05, false, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Verdict verdict = PowerConditions::shouldStartScheduled(c.state);
        EXPECT_EQ(verdict.sentence(), c.sentence);
        // Kind and sentence have to agree: a waiting verdict has a sentence and a go-ahead has
        // none.
        EXPECT_EQ(verdict.kind(), c.sentence ? Verdict::Kind::waitingForPower : Verdict::Kind::go);
    }
    EXPECT_EQ(Verdict::go().sentence(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::backupConditionsTests
