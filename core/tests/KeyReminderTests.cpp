/*
 * Pins down when the question about the recovery key comes up again, how each answer changes the
 * stored dates, and how that state is written to JSON and read back. The timing cases share one
 * fixed present and place their dates relative to it. Reminder values are built in the order last
 * confirmed, last asked, declined, as the JSON keys show.
 */
#include "core/policy/KeyReminder.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandrel::keyReminderTests {
namespace {

// Fixed rather than read from the clock, so boundary cases such as exactly 182 days come out the
// same on every run.
constexpr Date now(800'000'000);
constexpr double day = 86'400;

Date daysAgo(double days) {
    return now.addingTimeInterval(-days * day);
}

TEST(KeyReminder, AsksAfterSettlingInAndThenEvery182Days) {
    struct Case {
        const char* what;
        KeyReminder reminder;
        Date created;
        bool asks;
    };
    const KeyReminder fresh;
    // A declined reminder never asks, and a backup younger than 30 days is left alone whatever its
    // dates say. After that the 182 days run from the last confirmation, else from the last
    // question, else from creation. Confirmed 200 days ago and asked yesterday therefore asks: 200
    // is past 182, and the later question does not count.
    const Case cases[] = {
        {"declined", {std::nullopt, std::nullopt, true}, daysAgo(1000), false},
        {"declined after confirming", {daysAgo(400), daysAgo(400), true}, daysAgo(1000), false},
        {"settling in, confirmed long ago",
         {daysAgo(365), std::nullopt, false},
         daysAgo(29),
         false},
        {"settled exactly, confirmed long ago",
         {daysAgo(365), std::nullopt, false},
         daysAgo(30),
         true},
        {"fresh at 181 days", fresh, daysAgo(181), false},
        {"fresh at 182 days", fresh, daysAgo(182), true},
        {"fresh, a second short of 182 days", fresh, now.addingTimeInterval(-182 * day + 1), false},
        {"confirmation wins over a later question",
         {daysAgo(200), daysAgo(1), false},
         daysAgo(365),
         true},
        {"asked 10 days ago", {std::nullopt, daysAgo(10), false}, daysAgo(365), false},
        {"asked 182 days ago", {std::nullopt, daysAgo(182), false}, daysAgo(365), true},
        {"confirmed 181 days ago", {daysAgo(181), daysAgo(181), false}, daysAgo(365), false},
        {"created in the future", fresh, now.addingTimeInterval(day), false},
        {"created at the distant past", fresh, Date::distantPast, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reminder.shouldAsk(now, c.created), c.asks) << c.what;
}

TEST(KeyReminder, AnswersMoveTheDatesTheyShould) {
    const KeyReminder start{daysAgo(300), daysAgo(5), false};
    EXPECT_EQ(start.confirmed(now), (KeyReminder{now, now, false}));
    EXPECT_EQ(start.asked(now), (KeyReminder{daysAgo(300), now, false}));
    EXPECT_EQ(start.declined(), (KeyReminder{daysAgo(300), daysAgo(5), true}));
    // Confirming moves both dates but keeps the declined flag, so it does not switch the reminder
    // back on.
    EXPECT_EQ(start.declined().confirmed(now), (KeyReminder{now, now, true}));
    // At 31 days the backup has settled in, so only the new confirmation holds the question back,
    // until 182 days have passed.
    EXPECT_FALSE(KeyReminder().confirmed(now).shouldAsk(now, daysAgo(31)));
    EXPECT_TRUE(
        KeyReminder().confirmed(now).shouldAsk(now.addingTimeInterval(182 * day), daysAgo(31)));
}

TEST(KeyReminder, SettingsJSON) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    // Unset dates are left out instead of being written as null.
    EXPECT_EQ(encoder.encode(KeyReminder()), R"({"declinedToCheck":false})");
    const KeyReminder full{Date(12.5), Date(-3), true};
    EXPECT_EQ(encoder.encode(full),
              R"({"declinedToCheck":true,"lastAsked":-3.0,"lastConfirmed":12.5})");
    EXPECT_EQ(decoder.decode<KeyReminder>(encoder.encode(full)), full);
    EXPECT_EQ(decoder.decode<KeyReminder>(std::string_view(R"({"declinedToCheck":false})")),
              KeyReminder());
    // Unknown keys are ignored and an absent date reads as unset.
    EXPECT_EQ(decoder.decode<KeyReminder>(
                  std::string_view(R"({"declinedToCheck":false,"lastAsked":7,"other":1})")),
              (KeyReminder{std::nullopt, Date(7), false}));
    // The declined flag is required, and a value of the wrong type throws even for an optional
    // date.
    for (const char* broken : {"{}", R"({"lastAsked":7})", R"({"declinedToCheck":"no"})",
                               R"({"declinedToCheck":false,"lastConfirmed":"today"})", "[]"}) {
        EXPECT_THROW(decoder.decode<KeyReminder>(std::string_view(broken)), DecodingError)
            << broken;
    }
}

TEST(KeyReminder, Texts) {
    // The expected sentences are English, so the locale is pinned while they are compared.
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(KeyReminder::question(),
              "Do you still have your recovery key? It opens this backup on any computer, and "
              "nobody, including us, can produce another. Now is a good moment to check where "
              "you put it.");
    EXPECT_EQ(KeyReminder::cannotFindIt(),
              "The old key cannot be shown again, because it was never stored anywhere. While "
              "this backup is open on this computer, Tandrel can make you a new one, and both "
              "will work. If you lose this computer before doing that, the backup cannot be "
              "opened by anybody.");
}

}  // namespace
}  // namespace tandrel::keyReminderTests
