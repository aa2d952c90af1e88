// The retention choice and removing old backups in two steps a week apart, through
// the model on a real repository in a scratch folder.

#include "app/tests/support/MaintenanceFixture.hpp"

#include <gtest/gtest.h>

namespace tandrel::pruningTests {
namespace {

using testing::MaintenanceTest;

constexpr double hour = 3600;
constexpr double week = 604800;

using PruningTest = MaintenanceTest;

TEST_F(PruningTest, TheSizeChoiceCarriesTheSizeInForceOrAHundredGigabytes) {
    auto choices = model->retentionChoices();
    ASSERT_EQ(choices.size(), 6u);
    EXPECT_EQ(choices[0].label, "Just the latest backup");
    EXPECT_EQ(choices[0].policy, RetentionPolicy::latestOnly());
    EXPECT_EQ(choices[4].policy, RetentionPolicy::smart(24, 30, 12, 3));
    EXPECT_EQ(choices[5].policy, RetentionPolicy::size(100'000'000'000));
    EXPECT_EQ(choices[5].label, "As much as fits in a size you choose");

    model->chooseRetention(RetentionPolicy::size(250'000'000'000));
    finish();
    EXPECT_EQ(model->retentionChoices()[5].policy, RetentionPolicy::size(250'000'000'000));
    EXPECT_EQ(model->repository()->retentionPolicy(), RetentionPolicy::size(250'000'000'000));
    EXPECT_EQ(model->pruneSummary(), std::nullopt);
}

TEST_F(PruningTest, APlanWaitsAWeekAndThenRemovesWhatItMarked) {
    fourBackups();
    model->chooseRetention(RetentionPolicy::lastN(1));
    finish();

    model->planPrune();
    finish();
    ASSERT_TRUE(model->pruneAvailableFrom());
    EXPECT_EQ(*model->pruneAvailableFrom(),
              clock.now().repositoryPrecision().addingTimeInterval(week));
    ASSERT_TRUE(model->pruneSummary());
    // Small backups share their pieces, so the plan may free nothing yet.
    EXPECT_EQ(model->pruneSummary()->rfind("3 backups c", 0), 0u) << *model->pruneSummary();
    const auto waiting = model->pruneWaitReason();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->rfind("Tandrel waits a week after planning before removing anything", 0),
              0u);

    // Too early: the waiting sentence, and every backup stays.
    model->carryOutPrune();
    finish();
    EXPECT_EQ(model->pruneSummary(), waiting);
    EXPECT_EQ(model->summary().snapshots.size(), 4u);

    clock.set(clock.now().addingTimeInterval(week + hour));
    EXPECT_EQ(model->pruneWaitReason(), std::nullopt);
    model->carryOutPrune();
    finish();
    ASSERT_TRUE(model->pruneSummary());
    EXPECT_EQ(model->pruneSummary()->rfind("Removed 3 backups, freeing ", 0), 0u)
        << *model->pruneSummary();
    EXPECT_EQ(model->pruneAvailableFrom(), std::nullopt);
    EXPECT_EQ(model->summary().snapshots.size(), 1u);

    // Nothing planned any more: the sentence says so in words, not as a code.
    model->carryOutPrune();
    finish();
    ASSERT_TRUE(model->pruneSummary());
    EXPECT_EQ(model->pruneSummary()->find("noMark"), std::string::npos);
    EXPECT_EQ(model->summary().snapshots.size(), 1u);
}

TEST_F(PruningTest, APlanWithNothingOldEnoughStillStartsTheWeek) {
    fourBackups();
    model->chooseRetention(RetentionPolicy::lastN(10));
    finish();
    model->planPrune();
    finish();
    EXPECT_EQ(model->pruneSummary(), "Nothing is old enough to remove yet.");
    EXPECT_TRUE(model->pruneAvailableFrom());
}

TEST_F(PruningTest, NothingIsPlannedOrRemovedWhileTheBackupLooksRolledBack) {
    fourBackups();
    model->chooseRetention(RetentionPolicy::lastN(1));
    finish();
    model->setRollbackSuspected(true);
    model->planPrune();
    finish();
    ASSERT_TRUE(model->pruneSummary());
    EXPECT_EQ(*model->pruneSummary(),
              "This backup looks older than it should, so nothing is removed from it until that "
              "is resolved.");
    EXPECT_EQ(model->pruneAvailableFrom(), std::nullopt);

    model->setRollbackSuspected(false);
    model->planPrune();
    finish();
    model->setRollbackSuspected(true);
    clock.set(clock.now().addingTimeInterval(week + hour));
    model->carryOutPrune();
    finish();
    EXPECT_EQ(model->summary().snapshots.size(), 4u);
    EXPECT_TRUE(model->pruneAvailableFrom());
}

}  // namespace
}  // namespace tandrel::pruningTests
