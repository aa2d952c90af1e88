// The retention choice and removing old backups in two steps a week apart, through
// the model on a real repository in a scratch folder.

#include "app/tests/support/MaintenanceFixture.hpp"

#include <gtest/gtest.h>

namespace tandrel::pruningTests {
namespace {

using testing::MaintenanceTest;

// Times are in seconds: a week is 7 × 24 × 3600 = 604800. The tests that need the wait to be over
// step an hour past it, so no check sits exactly on the boundary.
constexpr double hour = 3600;
constexpr double week = 604800;

using PruningTest = MaintenanceTest;

TEST_F(PruningTest, TheSizeChoiceCarriesTheSizeInForceOrAHundredGigabytes) {
    auto choices = model->maintenance().retentionChoices();
    // The checks below read choices by position up to index 6, so a shorter list has to end the
    // test here. The order of the list is therefore fixed by this test as well.
    ASSERT_EQ(choices.size(), 7u);
    EXPECT_EQ(choices[1].label, "Just the latest backup");
    EXPECT_EQ(choices[1].policy, RetentionPolicy::latestOnly());
    EXPECT_EQ(choices[5].policy, RetentionPolicy::smart(24, 30, 12, 3));
    EXPECT_EQ(choices[6].policy, RetentionPolicy::size(100'000'000'000));
    EXPECT_EQ(choices[6].label, "As much as fits in a size you choose");

    // The entry at index 6 has to follow the rule in force: it carries 100 GB before this call and
    // 250 GB after it. The repository must hold the same rule, not just the list.
    model->maintenance().chooseRetention(RetentionPolicy::size(250'000'000'000));
    finish();
    EXPECT_EQ(model->maintenance().retentionChoices()[6].policy,
              RetentionPolicy::size(250'000'000'000));
    EXPECT_EQ(model->repository()->retentionPolicy(), RetentionPolicy::size(250'000'000'000));
    // Choosing a rule plans nothing by itself, so there is no summary until planPrune() runs.
    EXPECT_EQ(model->maintenance().pruneSummary(), std::nullopt);
}

// Until a rule is chosen the backup keeps every version: that is the rule in force, the
// first choice offered, and what a plan goes by. A rule the list does not offer is
// still named.
TEST_F(PruningTest, WithNoRuleChosenEveryVersionIsKeptAndAnUnlistedRuleIsNamed) {
    fourBackups();
    const auto choices = model->maintenance().retentionChoices();
    ASSERT_EQ(choices.size(), 7u);
    EXPECT_EQ(choices[0].label, "Every version");
    EXPECT_EQ(model->maintenance().retention(), choices[0].policy);
    model->maintenance().planPrune();
    finish();
    EXPECT_EQ(model->maintenance().pruneSummary(),
              "This backup keeps every version, so nothing is planned to go.");
    // With the week already over, the wait can't be what keeps all four backups; only the rule
    // can.
    clock.set(clock.now().addingTimeInterval(week + hour));
    model->maintenance().carryOutPrune();
    finish();
    EXPECT_EQ(model->summary().snapshots.size(), 4u);

    struct Case {
        RetentionPolicy rule;
        const char* label;
    };
    // None of these rules equals an offered one: smart(48, 60, 24, 5), for instance, differs from
    // the listed smart(24, 30, 12, 3). lastN(0) is the edge case, described as keeping the newest
    // version rather than none.
    for (const Case& c : {Case{RetentionPolicy::lastN(12), "The newest 12 versions"},
                          Case{RetentionPolicy::lastN(0), "Just the newest version"},
                          Case{RetentionPolicy::duration(45), "Everything from the last 45 days"},
                          Case{RetentionPolicy::smart(48, 60, 24, 5),
                               "Thinning out: 48 hourly, 60 daily, 24 monthly and 5 yearly"}}) {
        model->maintenance().setRetention(c.rule);
        const auto offered = model->maintenance().retentionChoices();
        // Seven standing choices plus the unlisted rule at the end. The count stays at 8 on each
        // pass, so a new rule takes the place of the previous extra entry instead of adding a
        // ninth.
        ASSERT_EQ(offered.size(), 8u) << c.label;
        EXPECT_EQ(offered.back().policy, c.rule);
        EXPECT_EQ(offered.back().label, c.label);
    }
}

TEST_F(PruningTest, APlanWaitsAWeekAndThenRemovesWhatItMarked) {
    fourBackups();
    // Keeping one of four backups leaves three to go, the number both summaries below must give.
    model->maintenance().chooseRetention(RetentionPolicy::lastN(1));
    finish();

    model->maintenance().planPrune();
    finish();
    ASSERT_TRUE(model->maintenance().pruneAvailableFrom());
    // The comparison is exact, so the expected date is brought to the repository's precision
    // before the week is added; a finer fraction of a second from the clock could make it differ.
    EXPECT_EQ(*model->maintenance().pruneAvailableFrom(),
              clock.now().repositoryPrecision().addingTimeInterval(week));
    ASSERT_TRUE(model->maintenance().pruneSummary());
    // Small backups share their pieces, so the plan may free nothing yet.
    EXPECT_EQ(model->maintenance().pruneSummary()->rfind("3 backups c", 0), 0u)
        << *model->maintenance().pruneSummary();
    const auto waiting = model->maintenance().pruneWaitReason();
    ASSERT_TRUE(waiting);
    // rfind with position 0 matches only at the start of the text, so this checks the opening
    // words and leaves the rest of the sentence free.
    EXPECT_EQ(waiting->rfind("Tandrel waits a week after planning before removing anything", 0),
              0u);

    // Too early: the waiting sentence, and every backup stays.
    model->maintenance().carryOutPrune();
    finish();
    EXPECT_EQ(model->maintenance().pruneSummary(), waiting);
    EXPECT_EQ(model->summary().snapshots.size(), 4u);

    clock.set(clock.now().addingTimeInterval(week + hour));
    EXPECT_EQ(model->maintenance().pruneWaitReason(), std::nullopt);
    model->maintenance().carryOutPrune();
    finish();
    ASSERT_TRUE(model->maintenance().pruneSummary());
    EXPECT_EQ(model->maintenance().pruneSummary()->rfind("Removed 3 backups, freeing ", 0), 0u)
        << *model->maintenance().pruneSummary();
    // Carrying out the plan uses it up: its date goes along with the three backups.
    EXPECT_EQ(model->maintenance().pruneAvailableFrom(), std::nullopt);
    EXPECT_EQ(model->summary().snapshots.size(), 1u);

    // Nothing planned any more: the sentence says so in words, not as a code.
    model->maintenance().carryOutPrune();
    finish();
    ASSERT_TRUE(model->maintenance().pruneSummary());
    EXPECT_EQ(model->maintenance().pruneSummary()->find("noMark"), std::string::npos);
    EXPECT_EQ(model->summary().snapshots.size(), 1u);
}

TEST_F(PruningTest, APlanSurvivesARestartWithItsDateAndIsCarriedOutWhenDue) {
    fourBackups();
    model->maintenance().chooseRetention(RetentionPolicy::lastN(1));
    finish();
    model->maintenance().planPrune();
    finish();
    // These values are copied before the restart so that what the model reports afterwards can be
    // compared with them.
    const auto readyFrom = model->maintenance().pruneAvailableFrom();
    const auto planned = model->maintenance().pruneSummary();
    const auto waiting = model->maintenance().pruneWaitReason();
    ASSERT_TRUE(readyFrom);
    ASSERT_TRUE(waiting);

    // A day later the program starts again: the same plan, the same "Ready from".
    clock.set(clock.now().addingTimeInterval(24 * hour));
    // The clock moves first, so a date worked out afresh from the current time would come out a
    // day later than readyFrom.
    restart();
    EXPECT_EQ(model->maintenance().pruneAvailableFrom(), readyFrom);
    EXPECT_EQ(model->maintenance().pruneSummary(), planned);
    EXPECT_EQ(model->maintenance().pruneWaitReason(), waiting);

    // Once due, after another restart, the plan is carried out.
    clock.set(readyFrom->addingTimeInterval(hour));
    restart();
    // Becoming due doesn't clear the date; only the reason to wait disappears.
    EXPECT_EQ(model->maintenance().pruneAvailableFrom(), readyFrom);
    EXPECT_EQ(model->maintenance().pruneWaitReason(), std::nullopt);
    model->maintenance().carryOutPrune();
    finish();
    ASSERT_TRUE(model->maintenance().pruneSummary());
    EXPECT_EQ(model->maintenance().pruneSummary()->rfind("Removed 3 backups, freeing ", 0), 0u)
        << *model->maintenance().pruneSummary();
    EXPECT_EQ(model->summary().snapshots.size(), 1u);

    // Nothing is planned any more, also after a restart.
    restart();
    // The "Removed 3 backups" sentence doesn't outlast the restart either, unlike the summary of a
    // plan still waiting.
    EXPECT_EQ(model->maintenance().pruneAvailableFrom(), std::nullopt);
    EXPECT_EQ(model->maintenance().pruneSummary(), std::nullopt);
}

TEST_F(PruningTest, APlanWithNothingOldEnoughStillStartsTheWeek) {
    fourBackups();
    // Ten is more than the four backups present, so the rule marks none of them.
    model->maintenance().chooseRetention(RetentionPolicy::lastN(10));
    finish();
    model->maintenance().planPrune();
    finish();
    EXPECT_EQ(model->maintenance().pruneSummary(), "Nothing is old enough to remove yet.");
    EXPECT_TRUE(model->maintenance().pruneAvailableFrom());
}

TEST_F(PruningTest, NothingIsPlannedOrRemovedWhileTheBackupLooksRolledBack) {
    fourBackups();
    model->maintenance().chooseRetention(RetentionPolicy::lastN(1));
    finish();
    model->setRollbackSuspected(true);
    model->maintenance().planPrune();
    finish();
    ASSERT_TRUE(model->maintenance().pruneSummary());
    EXPECT_EQ(*model->maintenance().pruneSummary(),
              "This backup looks older than it should, so nothing is removed from it until that "
              "is resolved.");
    EXPECT_EQ(model->maintenance().pruneAvailableFrom(), std::nullopt);

    // Suspicion is lifted just long enough to make a real plan, then raised again to test carrying
    // it out.
    model->setRollbackSuspected(false);
    model->maintenance().planPrune();
    finish();
    model->setRollbackSuspected(true);
    // The plan is now due, which leaves the suspected rollback as the only thing holding the
    // removal back.
    clock.set(clock.now().addingTimeInterval(week + hour));
    model->maintenance().carryOutPrune();
    finish();
    EXPECT_EQ(model->summary().snapshots.size(), 4u);
    // The refused removal keeps the plan and its date instead of discarding them.
    EXPECT_TRUE(model->maintenance().pruneAvailableFrom());
}

}  // namespace
}  // namespace tandrel::pruningTests
