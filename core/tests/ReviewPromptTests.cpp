/*
 * Tests the rules that decide whether the user may be asked for a review. A prompt is a plain
 * value holding counts, dates and a refusal; shouldAsk judges it against a moment and a given
 * time, while asked and declined return a changed prompt. The tests start from a prompt that
 * passes every rule and alter it, so a refusal can be traced to that change. The last test covers
 * the JSON form used for settings.
 */
#include "core/policy/ReviewPrompt.hpp"

#include "core/model/SettingsJSON.hpp"

#include <gtest/gtest.h>

namespace tandrel::reviewPromptTests {
namespace {

using Moment = ReviewPrompt::Moment;

// A fixed time passed in by the tests, so the exact day limits do not depend on the clock.
constexpr Date now(800'000'000);
constexpr double day = 86'400;

// A negative argument gives a later date: daysAgo(-1) is one day after now, which the table uses
// for a first use in the future.
Date daysAgo(double days) {
    return now.addingTimeInterval(-days * day);
}

// Every rule met: five backups, first used 30 days ago, never asked.
ReviewPrompt ready() {
    // The values are positional: successful backups, first use, last request, times asked,
    // refusal. The two dates sit side by side with the same type, so swapping them would still
    // compile.
    return {5, daysAgo(30), std::nullopt, 0, false};
}

TEST(ReviewPrompt, AsksOnlyWhenEveryRuleIsMet) {
    struct Case {
        const char* what;
        ReviewPrompt prompt;
        Moment moment;
        bool expected;
    };
    // Each call changes a fresh copy of the ready prompt, so cases cannot affect each other.
    auto with = [](auto change) {
        ReviewPrompt prompt = ready();
        change(prompt);
        return prompt;
    };
    // The limits are inclusive: 14 days since first use passes and 13 does not, and 120 days since
    // the last request passes where 119 does not. Five backups are enough, four are not. Even a
    // ready prompt is held back unless the moment is a successful backup or a passed check.
    const Case cases[] = {
        {"ready, after a backup", ready(), Moment::backupSucceeded, true},
        {"ready, after a check", ready(), Moment::verificationPassed, true},
        {"after a restore", ready(), Moment::restoreFinished, false},
        {"after a failure", ready(), Moment::somethingWentWrong, false},
        {"ordinary", ready(), Moment::ordinary, false},
        {"four backups", with([](auto& p) { p.successfulBackups = 4; }), Moment::backupSucceeded,
         false},
        {"declined once", with([](auto& p) { p.everDeclined = true; }), Moment::backupSucceeded,
         false},
        {"no first use", with([](auto& p) { p.firstUsed.reset(); }), Moment::backupSucceeded,
         false},
        {"first used 13 days ago", with([](auto& p) { p.firstUsed = daysAgo(13); }),
         Moment::backupSucceeded, false},
        {"first used exactly 14 days ago", with([](auto& p) { p.firstUsed = daysAgo(14); }),
         Moment::backupSucceeded, true},
        {"first used in the future", with([](auto& p) { p.firstUsed = daysAgo(-1); }),
         Moment::backupSucceeded, false},
        {"asked once, exactly 120 days ago", with([](auto& p) {
             p.timesAsked = 1;
             p.lastAsked = daysAgo(120);
         }),
         Moment::backupSucceeded, true},
        {"asked once, 119 days ago", with([](auto& p) {
             p.timesAsked = 1;
             p.lastAsked = daysAgo(119);
         }),
         Moment::backupSucceeded, false},
        {"asked twice, long ago", with([](auto& p) {
             // Two requests are the limit, so even 10,000 days of waiting do not bring a third.
             p.timesAsked = 2;
             p.lastAsked = daysAgo(10'000);
         }),
         Moment::backupSucceeded, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.prompt.shouldAsk(c.moment, now), c.expected) << c.what;
}

TEST(ReviewPrompt, AskingAndDecliningMoveTheStateForward) {
    // Returns a new prompt with the count raised and the given time kept as the last request.
    // Asking again at that same time is refused because no days have passed.
    const ReviewPrompt asked = ready().asked(now);
    EXPECT_EQ(asked.timesAsked, 1);
    EXPECT_EQ(asked.lastAsked, now);
    EXPECT_FALSE(asked.shouldAsk(Moment::backupSucceeded, now));
    EXPECT_TRUE(asked.shouldAsk(Moment::backupSucceeded, now.addingTimeInterval(120 * day)));
    // The second request is the last one.
    const Date later = now.addingTimeInterval(120 * day);
    // The wait of 1000 days is long enough, so it is the count of two that refuses.
    EXPECT_FALSE(asked.asked(later).shouldAsk(Moment::backupSucceeded,
                                              later.addingTimeInterval(1000 * day)));

    const ReviewPrompt declined = ready().declined();
    EXPECT_TRUE(declined.everDeclined);
    // Declining does not count as being asked; the refusal flag alone blocks the prompt, since
    // every other rule is still met.
    EXPECT_EQ(declined.timesAsked, 0);
    EXPECT_FALSE(declined.shouldAsk(Moment::backupSucceeded, now));
}

TEST(ReviewPrompt, SettingsFormLeavesAbsentDatesOutAndReadsBack) {
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);

    // Both dates are absent, and the expected text has no key for them at all, not a null.
    const ReviewPrompt fresh{0, std::nullopt, std::nullopt, 0, false};
    EXPECT_EQ(encoder.encode(fresh),
              R"({"everDeclined":false,"successfulBackups":0,"timesAsked":0})");

    const ReviewPrompt full{7, Date(100), Date(200.5), 1, true};
    const std::string text = encoder.encode(full);
    // The date 100 is written as 100.0 because dates are floating-point seconds here, while the
    // counts stay whole numbers.
    EXPECT_EQ(
        text,
        R"({"everDeclined":true,"firstUsed":100.0,"lastAsked":200.5,"successfulBackups":7,"timesAsked":1})");
    EXPECT_EQ(decoder.decode<ReviewPrompt>(text), full);

    // The counts and the refusal are required.
    EXPECT_THROW(decoder.decode<ReviewPrompt>(R"({"successfulBackups":1,"timesAsked":0})"),
                 DecodingError);
}

}  // namespace
}  // namespace tandrel::reviewPromptTests
