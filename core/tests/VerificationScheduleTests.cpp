/*
 * Pins the timetable for reading a backup back, the way its two dates are stored as JSON, and the
 * sentences and rule for reporting a result. A schedule is a plain value holding the last sample
 * and the last full verification. Asking what is due compares those dates with a given instant,
 * and recording a result yields a new schedule to ask next time. Since the instant is passed in,
 * the tests reach exact second boundaries without waiting.
 */
#include "core/policy/VerificationSchedule.hpp"
#include "core/util/JSONCoding.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::verificationScheduleTests {
namespace {

using Due = VerificationSchedule::Due;
using Depth = VerificationSchedule::Depth;

constexpr Date now(800'000'000);
constexpr double day = 86'400;

Date secondsAgo(double seconds) {
    return now.addingTimeInterval(-seconds);
}

TEST(VerificationSchedule, WhatIsDue) {
    const std::optional<Date> never;
    struct Case {
        VerificationSchedule schedule;
        bool isIdle;
        Due expected;
    };
    // Each schedule lists the last sample first, then the last full verification. A full one falls
    // due at 7,776,000 seconds (90 days) and a sample at 604,800 seconds (7 days), both inclusive,
    // so one second less gives nothing. The full check is decided first, and a computer that is
    // not idle gets nothing however old the dates are.
    const Case cases[] = {
        {{never, never}, true, Due::full},
        {{never, never}, false, Due::nothing},
        {{secondsAgo(day), secondsAgo(7'776'000)}, true, Due::full},
        {{secondsAgo(day), secondsAgo(7'775'999)}, true, Due::nothing},
        {{secondsAgo(604'800), secondsAgo(7'775'999)}, true, Due::sample},
        {{secondsAgo(604'800), secondsAgo(30 * day)}, true, Due::sample},
        {{secondsAgo(604'799), secondsAgo(30 * day)}, true, Due::nothing},
        {{secondsAgo(604'800), secondsAgo(30 * day)}, false, Due::nothing},
        {{never, secondsAgo(day)}, true, Due::sample},
        // Dates recorded under a clock that ran ahead count as never.
        {{now.addingTimeInterval(365 * day), now.addingTimeInterval(365 * day)}, true, Due::full},
        {{now.addingTimeInterval(1), secondsAgo(day)}, true, Due::sample},
    };
    for (const auto& c : cases) {
        // The message prints both dates as seconds, with -1 standing for an absent one, because
        // the table rows have no names.
        EXPECT_EQ(c.schedule.due(now, c.isIdle), c.expected)
            << (c.schedule.lastSample ? c.schedule.lastSample->timeIntervalSinceReferenceDate : -1)
            << " "
            << (c.schedule.lastFull ? c.schedule.lastFull->timeIntervalSinceReferenceDate : -1);
    }
}

TEST(VerificationSchedule, RecordingAndDepths) {
    const Date t(5'000);
    const VerificationSchedule empty{std::nullopt, std::nullopt};
    // A full verification covers the sample as well, so it sets both dates. A sample moves only
    // its own date and leaves the full one at 2.
    EXPECT_EQ(empty.recorded(Due::full, t), (VerificationSchedule{t, t}));
    EXPECT_EQ(empty.recorded(Due::nothing, t), empty);
    const VerificationSchedule earlier{Date(1), Date(2)};
    EXPECT_EQ(earlier.recorded(Due::sample, t), (VerificationSchedule{t, Date(2)}));
    // Recording returns a changed copy, so the schedule it was called on must still hold its old
    // dates.
    EXPECT_EQ(earlier, (VerificationSchedule{Date(1), Date(2)}));

    // After a first full verification: a sample 7 days later, a full one 90 days later.
    const VerificationSchedule afterFirst = empty.recorded(Due::full, now);
    EXPECT_EQ(afterFirst.due(now.addingTimeInterval(7 * day - 1), true), Due::nothing);
    EXPECT_EQ(afterFirst.due(now.addingTimeInterval(7 * day), true), Due::sample);
    // On day 90 the sample is overdue as well, and the full verification wins.
    EXPECT_EQ(afterFirst.due(now.addingTimeInterval(90 * day), true), Due::full);

    EXPECT_EQ(VerificationSchedule::depth(Due::nothing), Depth::nothing);
    EXPECT_EQ(VerificationSchedule::depth(Due::sample), Depth::sample);
    EXPECT_EQ(VerificationSchedule::depth(Due::full), Depth::everything);
}

TEST(VerificationSchedule, SettingsJSON) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    // An absent date is left out of the object instead of being written as null, and decoding
    // reads a missing key back as absent.
    EXPECT_EQ(encoder.encode(VerificationSchedule{std::nullopt, std::nullopt}), "{}");
    const VerificationSchedule both{Date(7.25), Date(-1)};
    // The expected text fixes the key order and the fraction on whole numbers: -1 is written as
    // -1.0, yet a bare 3 is accepted when reading.
    EXPECT_EQ(encoder.encode(both), R"({"lastFull":-1.0,"lastSample":7.25})");
    EXPECT_EQ(decoder.decode<VerificationSchedule>(encoder.encode(both)), both);
    EXPECT_EQ(decoder.decode<VerificationSchedule>(std::string_view(R"({"lastFull":3})")),
              (VerificationSchedule{std::nullopt, Date(3)}));
    EXPECT_THROW(decoder.decode<VerificationSchedule>(std::string_view(R"({"lastFull":"soon"})")),
                 DecodingError);
    EXPECT_THROW(decoder.decode<VerificationSchedule>(std::string_view(R"([])")), DecodingError);
}

TEST(VerificationWording, SentencesAndTheRuleForAFullConfirmation) {
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(VerificationWording::everythingIntact(1, 0),
              "Everything in this backup is intact. 1 piece checked, nothing read.");
    // Sizes use decimal units, so 5,200,000,000 bytes read as 5.2 GB.
    EXPECT_EQ(VerificationWording::everythingIntact(1'234, 5'200'000'000),
              "Everything in this backup is intact. 1,234 pieces checked, 5.2 GB read.");
    EXPECT_EQ(VerificationWording::everythingIntact(0, 999),
              "Everything in this backup is intact. 0 pieces checked, 999 bytes read.");
    EXPECT_EQ(VerificationWording::sampleFoundNothing(),
              "Nothing wrong in what was checked. This was a sample, and the rest was not read.");
    EXPECT_EQ(VerificationWording::neverChecked(),
              "Nothing here has been read back yet, so this backup is unconfirmed.");

    // Equal counts are not enough: 0 of 0 and -1 of -1 confirm nothing, so the counts must also be
    // positive. A false first argument rules out even 12 of 12.
    EXPECT_FALSE(VerificationWording::countsAsVerified(true, 0, 0));
    EXPECT_TRUE(VerificationWording::countsAsVerified(true, 12, 12));
    EXPECT_FALSE(VerificationWording::countsAsVerified(false, 12, 12));
    EXPECT_FALSE(VerificationWording::countsAsVerified(true, 11, 12));
    EXPECT_FALSE(VerificationWording::countsAsVerified(true, -1, -1));
}

}  // namespace
}  // namespace tandrel::verificationScheduleTests
