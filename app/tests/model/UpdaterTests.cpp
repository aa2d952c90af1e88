/*
 * Drives the updater with in-memory settings and a clock that the test sets, so a day passes
 * without waiting. The first test shows how the stored setting and the date of the last check
 * decide whether a background check runs. The second holds an install back while a callback
 * reports that the model is busy, and lets it run once the callback reports idle.
 */
#include "app/model/status/Updater.hpp"

#include "platform/defaults/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

namespace tandrel::updaterTests {
namespace {

using model::Updater;
using Activity = UpdatePolicy::Activity;

TEST(Updater, BackgroundChecksFollowTheSettingAndTheDay) {
    struct Case {
        std::optional<nlohmann::json> stored;
        bool checks;
    };
    // A stored value that is no boolean counts like an absent one, so the text "no" leaves checks
    // on.
    const Case cases[] = {{std::nullopt, true}, {true, true}, {false, false}, {"no", true}};
    for (const Case& c : cases) {
        InMemoryUserDefaults defaults;
        if (c.stored) defaults.set(Updater::automaticChecksKey, *c.stored);
        FixedClock clock(Date(1'000'000));
        Updater updater(defaults, clock);
        EXPECT_EQ(updater.checksAutomatically(), c.checks);
        updater.checkIfDue();
        EXPECT_EQ(updater.lastChecked().has_value(), c.checks);
    }

    InMemoryUserDefaults defaults;
    FixedClock clock(Date(1'000'000));
    Updater updater(defaults, clock);
    updater.checkIfDue();
    // One second short of 86,400, so no new check may run.
    clock.set(Date(1'000'000 + 86'399));
    updater.checkIfDue();
    EXPECT_EQ(updater.lastChecked(), Date(1'000'000));  // not due within the day
    clock.set(Date(500'000));                           // the clock was set back
    updater.checkIfDue();
    EXPECT_EQ(updater.lastChecked(), Date(500'000));
}

TEST(Updater, AnInstallWaitsUntilTheModelIsIdle) {
    InMemoryUserDefaults defaults;
    FixedClock clock(Date(0));
    Updater updater(defaults, clock);
    Activity now = Activity::restoring;
    // Captured by reference: changing `now` later changes what the updater is told.
    updater.currentActivity = [&now] { return now; };
    int installs = 0;
    EXPECT_TRUE(updater.holdUnlessIdle([&installs] { ++installs; }, "3.1"));
    EXPECT_EQ(updater.standing(),
              UpdatePolicy::Standing::waitingUntilIdle("3.1", Activity::restoring));
    updater.activityEnded();  // still restoring
    EXPECT_EQ(installs, 0);
    now = Activity::idle;
    updater.activityEnded();
    updater.activityEnded();  // runs once
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(
        updater.holdUnlessIdle([&installs] { ++installs; }, "3.2"));  // idle: the caller goes on
    EXPECT_EQ(installs, 1);
}

}  // namespace
}  // namespace tandrel::updaterTests
