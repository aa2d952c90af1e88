/*
 * Checks when a backup falls due, how the schedule's standing is judged and worded, and how the
 * schedule is stored. Two times drive the results: the last attempt sets the next due time, while
 * the last success decides between up to date and overdue; an attempt later than the success means
 * failing. "Now" is passed to each call and the dates are offsets from one fixed moment, so no
 * test reads the clock.
 */
#include "core/policy/BackupSchedule.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

namespace tandrel::backupScheduleTests {
namespace {

using Standing = BackupSchedule::Standing;

// 2026-12-11 10:00:00 UTC.
constexpr Date yesterdayAtTen(818'676'000);
// A fixed length in seconds, not a calendar day, which could be an hour longer or shorter when the
// clocks change.
constexpr double day = 86'400;

// Keeps English wording and digit grouping in force for the length of each test.
class BackupScheduleTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
};

// The raw values double as the stored form of the frequency, so renaming one would break saved
// settings.
TEST_F(BackupScheduleTest, Frequencies) {
    std::vector<std::string> rawValues;
    for (BackupFrequency frequency : BackupFrequency::allCases)
        rawValues.emplace_back(frequency.rawValue());
    EXPECT_EQ(rawValues, (std::vector<std::string>{"manual", "hourly", "daily", "weekly"}));
    // Manual has no interval, and so nothing from which a next due time could be worked out.
    EXPECT_EQ(BackupFrequency(BackupFrequency::manual).interval(), std::nullopt);
    EXPECT_EQ(BackupFrequency(BackupFrequency::hourly).interval(), 3'600.0);
    EXPECT_EQ(BackupFrequency(BackupFrequency::daily).interval(), 86'400.0);
    EXPECT_EQ(BackupFrequency(BackupFrequency::weekly).interval(), 604'800.0);
    EXPECT_EQ(BackupFrequency(BackupFrequency::manual).sentence(), "Only when I ask");
    EXPECT_EQ(BackupFrequency(BackupFrequency::weekly).sentence(), "Every week");
    // Raw values are matched exactly, so a capital letter or an empty text gives nothing and no
    // nearest guess.
    EXPECT_EQ(BackupFrequency::fromRawValue("daily"), BackupFrequency::daily);
    EXPECT_EQ(BackupFrequency::fromRawValue("Hourly"), std::nullopt);
    EXPECT_EQ(BackupFrequency::fromRawValue(""), std::nullopt);
    // Puts the frequencies through hashing and equality; a size below four would mean that two of
    // them compare equal.
    const std::unordered_set<BackupFrequency> distinct(BackupFrequency::allCases.begin(),
                                                       BackupFrequency::allCases.end());
    EXPECT_EQ(distinct.size(), 4u);
}

// Attempt and success coincide here, so the next backup is due one day after both. It is not due a
// second before that and is due at the moment itself.
TEST_F(BackupScheduleTest, DailyTimeline) {
    const BackupSchedule schedule{BackupFrequency::daily, yesterdayAtTen, yesterdayAtTen,
                                  std::nullopt};
    const Date todayAtTen = yesterdayAtTen.addingTimeInterval(day);
    EXPECT_EQ(schedule.nextDue(todayAtTen.addingTimeInterval(-1)), todayAtTen);
    EXPECT_FALSE(schedule.isDue(todayAtTen.addingTimeInterval(-1)));
    EXPECT_TRUE(schedule.isDue(todayAtTen));
    // A backup may be up to two full intervals old before it is overdue. At exactly two days it is
    // still up to date, and the next due time shown stays today at ten, though that has passed.
    EXPECT_EQ(schedule.standing(yesterdayAtTen.addingTimeInterval(2 * day)),
              Standing::upToDate(yesterdayAtTen, todayAtTen));
    // The overdue time counts from the end of the first interval: 2 days and 1 second, less 1 day,
    // leaves 1 day and 1 second.
    EXPECT_EQ(schedule.standing(yesterdayAtTen.addingTimeInterval(2 * day + 1)),
              Standing::overdue(yesterdayAtTen, day + 1));
    EXPECT_EQ(schedule.standing(yesterdayAtTen), Standing::upToDate(yesterdayAtTen, todayAtTen));
}

// With no attempt recorded, the next due time is the moment asked about, so a new schedule starts
// without waiting out its first interval.
TEST_F(BackupScheduleTest, NothingRecordedIsDueAtOnce) {
    const BackupSchedule hourly{BackupFrequency::hourly, std::nullopt, std::nullopt, std::nullopt};
    const Date now = yesterdayAtTen;
    EXPECT_EQ(hourly.standing(now), Standing::neverRun());
    EXPECT_TRUE(hourly.isDue(now));
    EXPECT_EQ(hourly.nextDue(now), now);
}

// The success was at 10:00 and the failed attempt at 13:00. The next try is due at 13:00 the day
// after, counted from the attempt; counted from the success, it would come three hours sooner.
TEST_F(BackupScheduleTest, AFailedAttemptPushesTheNextOneAFullIntervalAway) {
    const Date attempt = yesterdayAtTen.addingTimeInterval(3 * 3'600);
    const BackupSchedule schedule{BackupFrequency::daily, attempt, yesterdayAtTen,
                                  "The drive is not connected."};
    EXPECT_EQ(schedule.nextDue(attempt), attempt.addingTimeInterval(day));
    EXPECT_FALSE(schedule.isDue(attempt.addingTimeInterval(day - 1)));
    EXPECT_TRUE(schedule.isDue(attempt.addingTimeInterval(day)));
    // The attempt is later than the success, so the schedule is failing a minute after it, long
    // before it could be overdue.
    EXPECT_EQ(schedule.standing(attempt.addingTimeInterval(60)),
              Standing::failing(attempt, yesterdayAtTen, "The drive is not connected."));
}

// Added to its interval, an attempt dated a year ahead would hold backups back for more than a
// year once the clock is set right. An attempt in the future therefore counts as due now.
TEST_F(BackupScheduleTest, AnAttemptRecordedUnderAClockThatRanAheadLeavesTheBackupDueNow) {
    const Date now = yesterdayAtTen;
    const Date nextYear = now.addingTimeInterval(365 * day);
    for (auto frequency :
         {BackupFrequency::hourly, BackupFrequency::daily, BackupFrequency::weekly}) {
        const BackupSchedule schedule{frequency, nextYear, nextYear, std::nullopt};
        EXPECT_TRUE(schedule.isDue(now));
        EXPECT_EQ(schedule.nextDue(now), now);
        // The standing keeps its own rules: the success is not older than the attempt.
        EXPECT_EQ(schedule.standing(now), Standing::upToDate(nextYear, now));
    }
    // Comparisons with NaN are false, so a rule that only asked whether the due time has come
    // would never start this backup.
    const BackupSchedule unreadable{BackupFrequency::daily, Date(std::nan("")), std::nullopt,
                                    std::nullopt};
    EXPECT_TRUE(unreadable.isDue(now));
    // Manual comes before the check for a future attempt: it is not due, and it has no next due
    // time.
    const BackupSchedule manual{BackupFrequency::manual, nextYear, std::nullopt, std::nullopt};
    EXPECT_FALSE(manual.isDue(now));
    EXPECT_EQ(manual.nextDue(now), std::nullopt);
}

// The rules are tried in the order failing, manual, never run, overdue, up to date, and the first
// that fits decides. Every schedule is judged at the same moment `t`, so the offsets in the cases
// are ages.
TEST_F(BackupScheduleTest, StandingRulesInOrder) {
    const Date t = yesterdayAtTen;
    struct Case {
        BackupSchedule schedule;
        Standing expected;
    };
    // Hourly, a success 7,201 seconds old is past two intervals and is overdue by 7,201 - 3,600 =
    // 3,601. At 7,200 it is still up to date, with `t` as the next due time because no attempt is
    // recorded. Weekly, 1,209,601 less 604,800 leaves 604,801.
    const Case cases[] = {
        // An attempt after the last success fails, whether or not a reason was kept.
        {{BackupFrequency::daily, t.addingTimeInterval(1), t, std::nullopt},
         Standing::failing(t.addingTimeInterval(1), t, std::nullopt)},
        {{BackupFrequency::daily, t, std::nullopt, "Out of space."},
         Standing::failing(t, std::nullopt, "Out of space.")},
        // An attempt equal to the last success is not failing.
        {{BackupFrequency::daily, t, t, std::nullopt},
         Standing::upToDate(t, t.addingTimeInterval(day))},
        // Failing comes before manual.
        {{BackupFrequency::manual, t.addingTimeInterval(1), t, std::nullopt},
         Standing::failing(t.addingTimeInterval(1), t, std::nullopt)},
        {{BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt},
         Standing::manual(std::nullopt)},
        {{BackupFrequency::manual, t, t, std::nullopt}, Standing::manual(t)},
        {{BackupFrequency::weekly, std::nullopt, std::nullopt, std::nullopt}, Standing::neverRun()},
        // Overdue after more than two intervals, by the time past the first one.
        {{BackupFrequency::hourly, std::nullopt, t.addingTimeInterval(-7'201), std::nullopt},
         Standing::overdue(t.addingTimeInterval(-7'201), 3'601)},
        {{BackupFrequency::hourly, std::nullopt, t.addingTimeInterval(-7'200), std::nullopt},
         Standing::upToDate(t.addingTimeInterval(-7'200), t)},
        {{BackupFrequency::weekly, std::nullopt, t.addingTimeInterval(-1'209'601), std::nullopt},
         Standing::overdue(t.addingTimeInterval(-1'209'601), 604'801)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.schedule.standing(t), c.expected);
}

// Good and needing attention are not opposites: a schedule that has never run is neither, nor is a
// manual one without a success. A manual schedule that has succeeded counts as good, whatever its
// age, since it has no interval to miss.
TEST_F(BackupScheduleTest, HeadlinesAndJudgements) {
    const Date t = yesterdayAtTen;
    struct Case {
        Standing standing;
        const char* headline;
        bool isGood;
        bool needsAttention;
    };
    const Case cases[] = {
        {Standing::manual(std::nullopt), "Ready to protect your files", false, false},
        {Standing::manual(t), "Backed up", true, false},
        {Standing::upToDate(t, std::nullopt), "You're protected", true, false},
        {Standing::failing(t, t, std::nullopt), "Backups are not working", false, true},
        {Standing::overdue(t, 1), "Your backup is out of date", false, true},
        {Standing::neverRun(), "Ready to protect your files", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.standing.headline(), c.headline);
        EXPECT_EQ(c.standing.isGood(), c.isGood) << c.headline;
        EXPECT_EQ(c.standing.needsAttention(), c.needsAttention) << c.headline;
    }
}

// The line is built from the age of the last success, then the file count or the reason for the
// failure. Without a success there is no age to give, and the count is dropped even when the
// caller passes one.
TEST_F(BackupScheduleTest, DetailLines) {
    const Date d = yesterdayAtTen;
    const Date thirtySecondsOn = d.addingTimeInterval(30);
    const Date threeHoursOn = d.addingTimeInterval(3 * 3'600);
    const Date fiveDaysOn = d.addingTimeInterval(5 * day);
    struct Case {
        Standing standing;
        // Nothing leaves the count out, while zero is a real count and reads "0 files."
        std::optional<std::uint64_t> files;
        Date asOf;
        const char* expected;
    };
    // A moment ten minutes before the backup, as after a clock change, reads "just now" and not a
    // negative age. Failing lines never show the count of 2: the reason takes its place, or
    // nothing if none was kept.
    const Case cases[] = {
        {Standing::upToDate(d, std::nullopt), 1, thirtySecondsOn, "Last backup just now. 1 file."},
        {Standing::upToDate(d, std::nullopt), 12'345, thirtySecondsOn,
         "Last backup just now. 12,345 files."},
        {Standing::upToDate(d, std::nullopt), std::nullopt, thirtySecondsOn,
         "Last backup just now."},
        {Standing::upToDate(d, std::nullopt), 0, d.addingTimeInterval(-600),
         "Last backup just now. 0 files."},
        {Standing::manual(d), 2, threeHoursOn, "Last backup 3 hours ago. 2 files."},
        {Standing::manual(std::nullopt), 2, threeHoursOn, "Nothing has been backed up here yet."},
        {Standing::neverRun(), 2, threeHoursOn, "Nothing has been backed up here yet."},
        {Standing::overdue(d, 1), 2, fiveDaysOn, "Last backup 5 days ago. 2 files."},
        {Standing::overdue(std::nullopt, 1), 2, fiveDaysOn, "No backup has ever succeeded."},
        {Standing::failing(fiveDaysOn, d, std::nullopt), 2, fiveDaysOn,
         "Last successful backup 5 days ago."},
        {Standing::failing(fiveDaysOn, d, "The drive is full."), 2, fiveDaysOn,
         "Last successful backup 5 days ago. The drive is full."},
        {Standing::failing(d, std::nullopt, "The drive is full."), 2, fiveDaysOn,
         "No backup has ever succeeded. The drive is full."},
        {Standing::failing(d, std::nullopt, std::nullopt), 2, fiveDaysOn,
         "No backup has ever succeeded."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.standing.detail(c.files, c.asOf), c.expected);
}

// `adopt` moves the last success only to a later time. Nothing, an earlier time and an equal one
// leave the whole schedule as it was, so an old record cannot make a backup look older than it is.
TEST_F(BackupScheduleTest, AdoptOnlyBringsTheLastSuccessForward) {
    const Date t = yesterdayAtTen;
    BackupSchedule schedule{BackupFrequency::daily, t, t, std::nullopt};
    const BackupSchedule before = schedule;
    schedule.adopt(std::nullopt);
    schedule.adopt(t.addingTimeInterval(-1));
    schedule.adopt(t);
    EXPECT_EQ(schedule, before);
    // Set by hand to show that adopting a success leaves the failure text and the last attempt
    // alone.
    schedule.lastFailure = "Failed.";
    schedule.adopt(t.addingTimeInterval(5));
    EXPECT_EQ(schedule,
              (BackupSchedule{BackupFrequency::daily, t, t.addingTimeInterval(5), "Failed."}));

    // With no success to compare against, the first one offered is taken. The attempt stays empty,
    // so adopting does not delay the next backup.
    BackupSchedule fresh{BackupFrequency::hourly, std::nullopt, std::nullopt, std::nullopt};
    fresh.adopt(t);
    EXPECT_EQ(fresh.lastSuccess, t);
    EXPECT_EQ(fresh.lastAttempt, std::nullopt);
}

// Fixes the stored form of a schedule, with dates as plain numbers of seconds and the keys in
// alphabetical order.
TEST_F(BackupScheduleTest, SettingsJSON) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    // One date has a fraction and the other is negative, before the reference date; the whole
    // number is written as -3.0.
    const BackupSchedule full{BackupFrequency::weekly, Date(10.5), Date(-3), "It failed."};
    EXPECT_EQ(
        encoder.encode(full),
        R"({"frequency":"weekly","lastAttempt":10.5,"lastFailure":"It failed.","lastSuccess":-3.0})");
    EXPECT_EQ(decoder.decode<BackupSchedule>(encoder.encode(full)), full);
    // Empty fields are left out of the text, not written as null.
    const BackupSchedule bare{BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encoder.encode(bare), R"({"frequency":"manual"})");
    // A date without a decimal point is accepted, and missing fields read back as empty.
    EXPECT_EQ(decoder.decode<BackupSchedule>(
                  std::string_view(R"({"frequency":"hourly","lastSuccess":100})")),
              (BackupSchedule{BackupFrequency::hourly, std::nullopt, Date(100), std::nullopt}));

    // The frequency is required and has to match a known value exactly. A field that may be
    // missing must still have the right type when it is there, so "yesterday" as a date throws.
    for (const char* bad : {R"({})", R"({"frequency":"Hourly"})", R"({"frequency":3})",
                            R"({"frequency":"daily","lastAttempt":"yesterday"})"}) {
        EXPECT_THROW(decoder.decode<BackupSchedule>(std::string_view(bad)), DecodingError) << bad;
    }
}

}  // namespace
}  // namespace tandrel::backupScheduleTests
