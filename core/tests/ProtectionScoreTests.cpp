/*
 * Scores how well files are protected from five weighted steps: a met step adds its points and an
 * unmet one is listed as still to do. The sentence and the next step are drawn from the same
 * facts. Unresolved damage, a destination reporting faults or an unacknowledged anomaly caps the
 * points at 50, takes over the sentence and withholds the next step. Dates are measured from a
 * fixed now, so the limits can be tested to the day.
 */
#include "core/policy/ProtectionScore.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::protectionScoreTests {
namespace {

using Step = ProtectionScore::Step;

constexpr Date now(800'000'000);
constexpr double day = 86'400;

Date daysAgo(double days) {
    return now.addingTimeInterval(-days * day);
}

// The weights add up to outOf: 30 + 25 + 20 + 15 + 10 = 100. They run from heaviest to lightest,
// so the first unmet step is also the one worth most.
const Step makeBackup{"Make a backup", 30};
const Step secondLocation{"Add a second location", 25};
const Step elsewhere{"Keep one copy somewhere else, such as a cloud folder", 20};
const Step check{"Check the backup can be read back", 15};
const Step recent{"Back up in the last week", 10};

class ProtectionScoreTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    // Every fact true and no trouble: 100 points.
    const ProtectionScore::Inputs best{2, 1, daysAgo(89), daysAgo(1), false, false, false};
};

TEST_F(ProtectionScoreTest, NothingAtAll) {
    const ProtectionScore score({0, 0, std::nullopt, std::nullopt, false, false, false}, now);
    EXPECT_EQ(score.outOf, 100);
    EXPECT_EQ(score.points, 0);
    EXPECT_EQ(score.steps,
              (std::vector<Step>{makeBackup, secondLocation, elsewhere, check, recent}));
    EXPECT_EQ(score.sentence(), "Not protected yet.");
    EXPECT_EQ(score.nextStep(), makeBackup);
}

TEST_F(ProtectionScoreTest, SumsSentencesAndNextSteps) {
    struct Case {
        ProtectionScore::Inputs inputs;
        std::int64_t points;
        std::vector<Step> steps;
        const char* sentence;
        std::optional<Step> next;
    };
    // One copy made an hour ago earns 30 + 10 = 40. Two copies with no outside copy and no check
    // earn 30 + 25 = 55, because a backup exactly 7 days old has lost its 10. The sentence depends
    // on more than the points: without a copy it stays "Not protected yet." even at 15 + 10 = 25,
    // and a single copy gets its own wording at 40 but not at 75.
    const Case cases[] = {
        {{1, 0, std::nullopt, now.addingTimeInterval(-3'600), false, false, false},
         40,
         {secondLocation, elsewhere, check},
         "One copy, which is better than none and not much better.",
         secondLocation},
        {best, 100, {}, "About as well protected as this can make you.", std::nullopt},
        {{2, 1, daysAgo(90), daysAgo(1), false, false, false},
         85,
         {check},
         "Reasonably protected. The largest thing left is below.",
         check},
        {{2, 0, std::nullopt, daysAgo(7), false, false, false},
         55,
         {elsewhere, check, recent},
         "Not protected enough yet. The largest thing left is below.",
         elsewhere},
        // Dates in the future meet both limits.
        {{1, 1, now.addingTimeInterval(day), now.addingTimeInterval(day), false, false, false},
         75,
         {secondLocation},
         "Reasonably protected. The largest thing left is below.",
         secondLocation},
        {{3, 0, daysAgo(1), std::nullopt, false, false, false},
         70,
         {elsewhere, recent},
         "Reasonably protected. The largest thing left is below.",
         elsewhere},
        {{0, 0, daysAgo(1), daysAgo(1), false, false, false},
         25,
         {makeBackup, secondLocation, elsewhere},
         "Not protected yet.",
         makeBackup},
    };
    for (const auto& c : cases) {
        const ProtectionScore score(c.inputs, now);
        EXPECT_EQ(score.points, c.points);
        EXPECT_EQ(score.steps, c.steps) << c.points;
        EXPECT_EQ(score.sentence(), c.sentence) << c.points;
        EXPECT_EQ(score.nextStep(), c.next) << c.points;
        EXPECT_FALSE(score.isCapped());
    }
}

TEST_F(ProtectionScoreTest, TroubleCapsTheScoreAndWinsTheSentence) {
    // Takes the inputs by value, so setting the flags leaves best unchanged for the next call. The
    // flags given here replace those already in the inputs.
    auto with = [&](bool damage, bool faults, bool anomaly, ProtectionScore::Inputs inputs) {
        inputs.hasUnresolvedDamage = damage;
        inputs.hasDestinationReportingFaults = faults;
        inputs.hasUnacknowledgedAnomaly = anomaly;
        return ProtectionScore(inputs, now);
    };
    const ProtectionScore faults = with(false, true, false, best);
    // The facts still add up to 100 here; the cap alone brings them down to 50.
    EXPECT_EQ(faults.points, 50);
    EXPECT_TRUE(faults.cappedByFault);
    EXPECT_FALSE(faults.cappedByAnomaly);
    EXPECT_TRUE(faults.isCappedByRisk());
    EXPECT_EQ(faults.sentence(),
              "A drive holding one of your copies is reporting faults, described above. That copy "
              "is not one to "
              "count on until it is fixed, and nothing else counts for much until it is.");
    EXPECT_EQ(faults.nextStep(), std::nullopt);

    const ProtectionScore everything = with(true, true, true, best);
    EXPECT_EQ(everything.points, 50);
    EXPECT_EQ(
        everything.sentence(),
        "Part of this backup is damaged. Nothing else counts for much until that is dealt with.");
    // Damage hides the other two causes although both flags were set. isCappedByRisk leaves damage
    // out, while isCapped counts it.
    EXPECT_TRUE(everything.isCappedByDamage);
    EXPECT_FALSE(everything.cappedByFault);
    EXPECT_FALSE(everything.cappedByAnomaly);
    EXPECT_FALSE(everything.isCappedByRisk());
    EXPECT_TRUE(everything.isCapped());

    // Faults and an anomaly do not hide each other: together they get a joint sentence.
    EXPECT_EQ(
        with(false, true, true, best).sentence(),
        "A drive is reporting faults and an unusual change has not been confirmed. Both are "
        "described above, "
        "and neither is fixed by another copy, so nothing else counts for much until they are.");
    const ProtectionScore anomaly = with(false, false, true, best);
    EXPECT_EQ(anomaly.sentence(),
              "An unusual number of files changed and nobody has said that was expected, described "
              "above. That is "
              "worth more than another copy right now.");
    EXPECT_TRUE(anomaly.cappedByAnomaly);

    // A score already below the cap keeps its sum, and its steps.
    const ProtectionScore low =
        with(false, false, true, {1, 0, std::nullopt, daysAgo(1), false, false, false});
    EXPECT_EQ(low.points, 40);
    EXPECT_EQ(low.steps, (std::vector<Step>{secondLocation, elsewhere, check}));
    // Three steps are open, yet none is offered: trouble comes before another copy even where the
    // cap took no points away.
    EXPECT_EQ(low.nextStep(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::protectionScoreTests
