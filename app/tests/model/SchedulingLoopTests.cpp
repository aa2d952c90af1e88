// The scheduling loop's pass, driven with a fixed clock and made-up power and idle
// readings, over a model on scratch stores.
#include "app/model/schedule/SchedulingLoop.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/ModelFixture.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tandrel::testing::schedulingLoopTests {
namespace {

struct FakePower final : model::PowerSource {
    PowerConditions::State state{false, std::nullopt, false, false};
    PowerConditions::State current() const override { return state; }
};

struct FakeIdle final : model::IdleSource {
    std::optional<double> seconds;
    std::optional<double> secondsSinceInput() const override { return seconds; }
};

// 2026-03-02 10:00:00 UTC.
const Date tenOClock = Date::fromUnixTime(1'772'445'600);

class SchedulingLoopTest : public ModelTest {
protected:
    void SetUp() override {
        model = makeModel();
        model->setSummary(model::Summary{"/backups/b", "ab12", 2, Date(0), 0, {}});
        model->locations().load("ab12", "/backups/b");  // as opening the backup does
        model->setSourceFolder("/home/ann/Documents");
        model->setPhase(model::Phase::open());
        // A daily backup last attempted (and made) at 10:00 the day before.
        const Date yesterday = tenOClock.addingTimeInterval(-86'400);
        model->setSchedule({BackupFrequency::daily, yesterday, yesterday, std::nullopt});
        model::SchedulingActions actions;
        actions.backUp = [] {};
        actions.post = [this](const Notifications::Event& event) { posted.push_back(event); };
        actions.verify = [this](Verification::Depth depth, std::function<void()> finished) {
            verified.push_back(depth);
            finished();
        };
        loop = std::make_unique<model::SchedulingLoop>(*model, power, idle, actions, std::nullopt);
        loop->calendar = [] { return Calendar::utc(); };
    }
    void TearDown() override {
        // Let a started backup end before the model goes.
        const QDeadlineTimer deadline(5000);
        while (model->work().task() != 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        loop.reset();
    }
    void passAt(Date moment) {
        clock.set(moment);
        bool done = false;
        loop->pass([&] { done = true; });
        ASSERT_TRUE(done);
    }
    bool backupStarted() const { return model->work().task() != 0; }

    std::unique_ptr<model::ProtectionModel> model;
    FakePower power;
    FakeIdle idle;
    std::vector<Notifications::Event> posted;
    std::vector<Verification::Depth> verified;
    std::unique_ptr<model::SchedulingLoop> loop;
};

TEST_F(SchedulingLoopTest, aDailyBackupStartsWhenDueAndNotASecondBefore) {
    passAt(tenOClock.addingTimeInterval(-1));
    EXPECT_FALSE(backupStarted());
    EXPECT_EQ(model->tick(), tenOClock.addingTimeInterval(-1));
    passAt(tenOClock);
    EXPECT_TRUE(backupStarted());
    EXPECT_EQ(model->powerWarning(), std::nullopt);
}

TEST_F(SchedulingLoopTest, batteryBelowThirtyPercentWaitsWithTheReason) {
    struct Case {
        std::optional<double> fraction;
        bool starts;
    };
    for (const Case& c : {Case{0.29, false}, Case{0.30, true}, Case{std::nullopt, true}}) {
        SCOPED_TRACE(c.fraction.value_or(-1));
        TearDown();
        SetUp();
        power.state = {true, c.fraction, false, false};
        passAt(tenOClock);
        EXPECT_EQ(backupStarted(), c.starts);
        if (c.starts) {
            EXPECT_EQ(model->powerWarning(), std::nullopt);
        } else {
            EXPECT_EQ(model->powerWarning(),
                      PowerConditions::shouldStartScheduled(power.state).sentence());
            EXPECT_NE(model->powerWarning()->find("battery is above 30%"), std::string::npos);
        }
    }
}

TEST_F(SchedulingLoopTest, powerSavingHoldsTheBackupUntilItIsOff) {
    power.state.lowPowerMode = true;
    passAt(tenOClock);
    EXPECT_FALSE(backupStarted());
    ASSERT_TRUE(model->powerWarning());
    power.state.lowPowerMode = false;
    passAt(tenOClock.addingTimeInterval(60));
    EXPECT_TRUE(backupStarted());
    EXPECT_EQ(model->powerWarning(), std::nullopt);
}

TEST_F(SchedulingLoopTest, nothingStartsWithoutSourcesOutsideTheWindowOrWhileWorkRuns) {
    model->setSourceFolder("");
    passAt(tenOClock);
    EXPECT_FALSE(backupStarted());

    model->setSourceFolder("/home/ann/Documents");
    model->setWindow({22, 6, true});
    passAt(tenOClock.addingTimeInterval(2 * 3600));  // 12:00, outside 22 to 6
    EXPECT_FALSE(backupStarted());
    EXPECT_TRUE(model->windowWarning().has_value());

    model->setWindow({22, 6, false});
    passAt(tenOClock.addingTimeInterval(2 * 3600));
    EXPECT_EQ(model->windowWarning(), std::nullopt);
    EXPECT_TRUE(backupStarted());
    const auto running = model->work().task();
    loop->startScheduledBackup();
    EXPECT_EQ(model->work().task(), running);  // a running backup is left alone
}

TEST_F(SchedulingLoopTest, sevenDaysOfSilenceAreMentionedOncePerSpell) {
    const Date lastSuccess = tenOClock.addingTimeInterval(-86'400);
    model->setSchedule({BackupFrequency::manual, lastSuccess, lastSuccess, std::nullopt});
    passAt(lastSuccess.addingTimeInterval(7 * 86'400 - 3600));  // 6 days 23 hours
    EXPECT_TRUE(posted.empty());
    passAt(lastSuccess.addingTimeInterval(7 * 86'400));
    passAt(lastSuccess.addingTimeInterval(8 * 86'400));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Notifications::Event::nothingBackedUpInDays(7));

    // A new success ends the spell; the next silence is mentioned again.
    const Date again = lastSuccess.addingTimeInterval(9 * 86'400);
    model->setSchedule({BackupFrequency::manual, again, again, std::nullopt});
    passAt(again.addingTimeInterval(3600));
    passAt(again.addingTimeInterval(7 * 86'400));
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(SchedulingLoopTest, aCopyFallingBehindIsMentionedOnceAndClearedWhenItCatchesUp) {
    model->setSchedule({BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
    auto primary = model::Locations::Location::folder("/backups/b");
    primary.state = model::Locations::Location::State::primary();
    auto blue = model::Locations::Location::folder("/media/ann/Blue drive");
    blue.lastCurrentAt = tenOClock.addingTimeInterval(-10 * 86'400);
    model->locations().setLocations({primary, blue});
    passAt(tenOClock);
    passAt(tenOClock.addingTimeInterval(60));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind(), Notifications::Event::Kind::copyFellBehind);
    EXPECT_TRUE(model->copyBehindNote().has_value());
    blue.lastCurrentAt = tenOClock;
    model->locations().setLocations({primary, blue});
    passAt(tenOClock.addingTimeInterval(120));
    EXPECT_EQ(model->copyBehindNote(), std::nullopt);
    EXPECT_FALSE(model->alreadyMentionedCopyBehind());
}

TEST_F(SchedulingLoopTest, idleAndNeverVerifiedStartsADeepVerification) {
    model->setSchedule({BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
    struct Case {
        std::optional<double> idleSeconds;
        bool verifies;
    };
    // Unknown idle time counts as the user being there.
    for (const Case& c : {Case{std::nullopt, false}, Case{300, false}, Case{301, true}}) {
        SCOPED_TRACE(c.idleSeconds.value_or(-1));
        verified.clear();
        idle.seconds = c.idleSeconds;
        passAt(tenOClock);
        EXPECT_EQ(!verified.empty(), c.verifies);
    }
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0], Verification::Depth::deep());
    const VerificationSchedule after = model->verificationSchedule();
    EXPECT_EQ(after.lastFull, tenOClock);
    EXPECT_EQ(after.lastSample, tenOClock);
    // The next is a sample, seven days on.
    verified.clear();
    passAt(tenOClock.addingTimeInterval(7 * 86'400));
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0], Verification::Depth::sampling(0.05));
}

// A desktop that tells no idle time must not mean a check that never runs: a due check
// waits its grace, counted from the first pass that found it due, and then runs.
TEST_F(SchedulingLoopTest, withoutAnIdleTimeADueCheckRunsAfterItsGrace) {
    model->setSchedule({BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
    idle.seconds = std::nullopt;
    const double grace = model::SchedulingLoop::graceWithoutIdleTime;
    passAt(tenOClock);
    passAt(tenOClock.addingTimeInterval(grace - 1));
    EXPECT_TRUE(verified.empty());
    passAt(tenOClock.addingTimeInterval(grace));
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0], Verification::Depth::deep());

    // Once it has run, the next check is due seven days on, and waits its own grace.
    const Date week = tenOClock.addingTimeInterval(grace + 7 * 86'400);
    passAt(week);
    EXPECT_EQ(verified.size(), 1u);
    // An idle time read in between starts the count again.
    idle.seconds = 10;
    passAt(week.addingTimeInterval(60));
    idle.seconds = std::nullopt;
    passAt(week.addingTimeInterval(120));
    passAt(week.addingTimeInterval(grace + 60));
    EXPECT_EQ(verified.size(), 1u);
    passAt(week.addingTimeInterval(grace + 120));
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_EQ(verified[1], Verification::Depth::sampling(0.05));
}

TEST_F(SchedulingLoopTest, backUpNowClearsTheNotesThatHeldScheduledBackupsBack) {
    model->setPowerWarning("Waiting for power.");
    model->setWindowWarning("Outside the window.");
    loop->startBackup();
    EXPECT_EQ(model->powerWarning(), std::nullopt);
    EXPECT_EQ(model->windowWarning(), std::nullopt);
    EXPECT_TRUE(backupStarted());
}

TEST_F(SchedulingLoopTest, eachPassWritesTheWidgetRecord) {
    QTemporaryDir folder;
    const std::string container = folder.path().toStdString() + "/tandrel";
    model::SchedulingLoop writing(*model, power, idle, {}, container);
    clock.set(tenOClock);
    writing.pass();
    QFile file(QString::fromStdString(container + "/widget-state.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const WidgetState state = WidgetState::decode(file.readAll().toStdString());
    EXPECT_EQ(state.writtenAt, tenOClock);
    EXPECT_TRUE(state.detailed);
    EXPECT_EQ(state.confirmedCopies, 1);
}

}  // namespace
}  // namespace tandrel::testing::schedulingLoopTests
