// The scheduling loop's pass, driven with a fixed clock and made-up power and idle
// readings, over a model on scratch stores.
#include "app/model/schedule/SchedulingLoop.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/platform/IdleReader.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "app/tests/support/FakeBusServices.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "app/tests/support/PrivateBus.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace tandrel::testing::schedulingLoopTests {
namespace {

// Where and how often the loop calls a stand-in (a reading of the machine, a backup).
// It can hold the calls, as a desktop bus that does not answer holds a reading, until
// the test lets them go; a held call gives up after a bound that only a fault reaches.
class CallProbe {
public:
    void call() {
        std::unique_lock lock(mutex_);
        ++calls_;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            calledOnWindowThread_ = true;
        if (held_)
            letGoInTime_ =
                letGo_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
    }
    void hold() {
        const std::scoped_lock lock(mutex_);
        held_ = true;
    }
    void letGo() {
        {
            const std::scoped_lock lock(mutex_);
            held_ = false;
        }
        letGo_.notify_all();
    }
    int calls() const {
        const std::scoped_lock lock(mutex_);
        return calls_;
    }
    bool calledOnWindowThread() const {
        const std::scoped_lock lock(mutex_);
        return calledOnWindowThread_;
    }
    // Whether every held call was let go before it gave up.
    bool letGoInTime() const {
        const std::scoped_lock lock(mutex_);
        return letGoInTime_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable letGo_;
    bool held_ = false;
    int calls_ = 0;
    bool calledOnWindowThread_ = false;
    bool letGoInTime_ = true;
};

struct FakePower final : model::PowerSource {
    PowerConditions::State state{false, std::nullopt, false, false};
    mutable CallProbe probe;
    PowerConditions::State current() const override {
        probe.call();
        return state;
    }
};

struct FakeIdle final : model::IdleSource {
    std::optional<double> seconds;
    mutable CallProbe probe;
    std::optional<double> secondsSinceInput() const override {
        probe.call();
        return seconds;
    }
};

// 2026-03-02 10:00:00 UTC.
const Date tenOClock = Date::fromUnixTime(1'772'445'600);

class SchedulingLoopTest : public ModelTest {
protected:
    void SetUp() override {
        model = makeModel();
        model->setSummary(model::Summary{"/backups/b", "ab12", 2, Date(0), 0, {}, {}});
        model->locations().load("ab12", "/backups/b");  // as opening the backup does
        model->setSourceFolder("/home/ann/Documents");
        model->setPhase(model::Phase::open());
        // A daily backup last attempted (and made) at 10:00 the day before.
        const Date yesterday = tenOClock.addingTimeInterval(-86'400);
        model->timing().setSchedule({BackupFrequency::daily, yesterday, yesterday, std::nullopt});
        // A started backup runs until the test ends, so that it is seen running however
        // long the test waits for the loop.
        backups.hold();
        actions.backUp = [this] { backups.call(); };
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
        backups.letGo();
        EXPECT_TRUE(waitUntil([&] { return model->work().task() == 0; }));
        loop.reset();
    }
    void passAt(Date moment) {
        clock.set(moment);
        bool done = false;
        loop->pass([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::minutes(2)));
        EXPECT_FALSE(power.probe.calledOnWindowThread());
        EXPECT_FALSE(idle.probe.calledOnWindowThread());
    }
    bool backupStarted() const { return model->work().task() != 0; }
    // Starts over at ten o'clock with one reading held: the idle time (the user away, a
    // check due, no backup) or the power (the daily backup due, the idle time unknown).
    CallProbe& startOverHolding(bool idleTime) {
        TearDown();
        SetUp();
        verified.clear();
        idle.seconds = idleTime ? std::optional<double>(301) : std::nullopt;
        if (idleTime)
            model->timing().setSchedule(
                {BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
        CallProbe& probe = idleTime ? idle.probe : power.probe;
        probe.hold();
        clock.set(tenOClock);
        return probe;
    }

    std::unique_ptr<model::ProtectionModel> model;
    FakePower power;
    FakeIdle idle;
    model::SchedulingActions actions;
    std::vector<Notifications::Event> posted;
    std::vector<Verification::Depth> verified;
    CallProbe backups;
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
    model->timing().setWindow({22, 6, true});
    passAt(tenOClock.addingTimeInterval(2 * 3600));  // 12:00, outside 22 to 6
    EXPECT_FALSE(backupStarted());
    EXPECT_TRUE(model->windowWarning().has_value());

    model->timing().setWindow({22, 6, false});
    passAt(tenOClock.addingTimeInterval(2 * 3600));
    EXPECT_EQ(model->windowWarning(), std::nullopt);
    EXPECT_TRUE(backupStarted());
    const auto running = model->work().task();
    loop->startScheduledBackup();
    EXPECT_EQ(model->work().task(), running);  // a running backup is left alone
}

TEST_F(SchedulingLoopTest, sevenDaysOfSilenceAreMentionedOncePerSpell) {
    const Date lastSuccess = tenOClock.addingTimeInterval(-86'400);
    model->timing().setSchedule({BackupFrequency::manual, lastSuccess, lastSuccess, std::nullopt});
    passAt(lastSuccess.addingTimeInterval(7 * 86'400 - 3600));  // 6 days 23 hours
    EXPECT_TRUE(posted.empty());
    passAt(lastSuccess.addingTimeInterval(7 * 86'400));
    passAt(lastSuccess.addingTimeInterval(8 * 86'400));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Notifications::Event::nothingBackedUpInDays(7));

    // A new success ends the spell; the next silence is mentioned again.
    const Date again = lastSuccess.addingTimeInterval(9 * 86'400);
    model->timing().setSchedule({BackupFrequency::manual, again, again, std::nullopt});
    passAt(again.addingTimeInterval(3600));
    passAt(again.addingTimeInterval(7 * 86'400));
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(SchedulingLoopTest, silenceSeenAtAStartIsMentionedOnlyIfTheScheduleDidNotEndIt) {
    // Started after eight days away: the daily backup starts, and while it runs nothing
    // is said; once it has made a backup, nothing needs saying.
    const Date lastSuccess = tenOClock.addingTimeInterval(-8 * 86'400);
    model->timing().setSchedule({BackupFrequency::daily, lastSuccess, lastSuccess, std::nullopt});
    passAt(tenOClock);
    EXPECT_TRUE(backupStarted());
    EXPECT_TRUE(posted.empty());
    passAt(tenOClock.addingTimeInterval(60));
    EXPECT_TRUE(posted.empty());
    const Date made = tenOClock.addingTimeInterval(90);
    model->timing().setSchedule({BackupFrequency::daily, made, made, std::nullopt});
    passAt(tenOClock.addingTimeInterval(120));
    EXPECT_TRUE(posted.empty());
}

TEST_F(SchedulingLoopTest, silenceIsMentionedWhenTheScheduleCouldNotEndIt) {
    // The backup may not run now (outside its window): the second pass says so.
    const Date lastSuccess = tenOClock.addingTimeInterval(-8 * 86'400);
    model->timing().setSchedule({BackupFrequency::daily, lastSuccess, lastSuccess, std::nullopt});
    model->timing().setWindow({22, 6, true});
    passAt(tenOClock);
    EXPECT_FALSE(backupStarted());
    EXPECT_TRUE(posted.empty());
    passAt(tenOClock.addingTimeInterval(60));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Notifications::Event::nothingBackedUpInDays(8));
}

TEST_F(SchedulingLoopTest, aCopyFallingBehindIsMentionedOnceAndClearedWhenItCatchesUp) {
    model->timing().setSchedule(
        {BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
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
    // The copy's update lands between passes: the note goes with it, before any pass.
    blue.lastCurrentAt = tenOClock;
    model->locations().setLocations({primary, blue});
    EXPECT_EQ(model->copyBehindNote(), std::nullopt);
    passAt(tenOClock.addingTimeInterval(120));
    EXPECT_EQ(model->copyBehindNote(), std::nullopt);
    EXPECT_FALSE(model->alreadyMentionedCopyBehind());

    // A copy whose row reads current is never said to have fallen behind beside it,
    // however long ago that was last written down.
    blue.lastCurrentAt = tenOClock.addingTimeInterval(-16 * 86'400);
    blue.state = model::Locations::Location::State::current();
    model->locations().setLocations({primary, blue});
    passAt(tenOClock.addingTimeInterval(180));
    EXPECT_EQ(model->copyBehindNote(), std::nullopt);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(SchedulingLoopTest, idleAndNeverVerifiedStartsADeepVerification) {
    model->timing().setSchedule(
        {BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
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
    model->timing().setSchedule(
        {BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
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

// The idle time read from the desktop's own services on a private bus, where only
// logind answers, as in sway, Hyprland and other sessions without an idle monitor. A
// hint that nothing ever set says nothing of the user: a due check waits its grace and
// runs. A source that says the user is there (logind told of input, or GNOME's idle
// monitor) holds it back past the grace.
TEST_F(SchedulingLoopTest, aLoginManagerNeverToldOfIdlenessLetsADueCheckRunAfterItsGrace) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    FakeLoginSession login;  // IdleHint false, no idle-since time: as logind starts
    const ServedFake servedLogin(bus, login, QStringLiteral("org.freedesktop.login1"),
                                 QStringLiteral("/org/freedesktop/login1/session/auto"),
                                 QDBusConnection::ExportAllProperties);
    ASSERT_TRUE(servedLogin.isServing());
    const qtplatform::IdleReader reader(clock, {bus.address(), bus.address(), std::nullopt});
    const double grace = model::SchedulingLoop::graceWithoutIdleTime;
    // Whether a check that fell due at ten o'clock has started once its grace is over.
    const auto checksAfterTheGrace = [&] {
        TearDown();
        SetUp();
        model->timing().setSchedule(
            {BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
        loop =
            std::make_unique<model::SchedulingLoop>(*model, power, reader, actions, std::nullopt);
        loop->calendar = [] { return Calendar::utc(); };
        verified.clear();
        passAt(tenOClock);
        passAt(tenOClock.addingTimeInterval(grace - 1));
        EXPECT_TRUE(verified.empty());
        passAt(tenOClock.addingTimeInterval(grace));
        return !verified.empty();
    };

    EXPECT_TRUE(checksAfterTheGrace());

    // Something told logind of input a minute before: the user is there.
    login.sinceMicroseconds = static_cast<qulonglong>(tenOClock.unixTime() - 60) * 1'000'000;
    EXPECT_FALSE(checksAfterTheGrace());
    login.sinceMicroseconds = 0;

    // GNOME's idle monitor answers first: input a second and a half ago.
    FakeIdleMonitor monitor;
    monitor.milliseconds = 1'500;
    const ServedFake servedMonitor(bus, monitor, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                   QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                   QDBusConnection::ExportAllSlots);
    ASSERT_TRUE(servedMonitor.isServing());
    EXPECT_FALSE(checksAfterTheGrace());
}

// A desktop whose bus does not answer holds a worker, never the window: while the
// reading waits, the window's thread keeps turning (its timer is what lets the reading
// go), and the pass decides from the answer once it is in. The idle time starts a
// check; the power holds a due backup back.
TEST_F(SchedulingLoopTest, aReadingThatDoesNotAnswerHoldsAWorkerAndNotTheWindow) {
    for (const bool idleTime : {true, false}) {
        SCOPED_TRACE(idleTime ? "idle time" : "power");
        CallProbe& probe = startOverHolding(idleTime);
        if (!idleTime) power.state = {true, 0.29, false, false};
        bool done = false;
        loop->pass([&] { done = true; });
        EXPECT_FALSE(done);  // the answer is not in yet
        // Only a window thread that turns runs the timer; going, the scope drops it.
        const QObject scope;
        QTimer::singleShot(0, &scope, [&probe] { probe.letGo(); });
        ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::minutes(2)));
        EXPECT_TRUE(probe.letGoInTime());
        EXPECT_FALSE(probe.calledOnWindowThread());
        EXPECT_EQ(probe.calls(), 1);
        if (idleTime) {
            EXPECT_EQ(verified, std::vector{Verification::Depth::deep()});
        } else {
            EXPECT_FALSE(backupStarted());
            EXPECT_EQ(model->powerWarning(),
                      PowerConditions::shouldStartScheduled(power.state).sentence());
        }
    }
}

// A pass that comes while a reading is in flight does not start another: it waits for
// the same answer, and decides after the first pass has. (The answer comes back through
// the window's events, so the second pass always finds the first reading in flight.)
TEST_F(SchedulingLoopTest, aPassWhileAReadingIsInFlightTakesTheSameAnswer) {
    model->timing().setSchedule(
        {BackupFrequency::manual, std::nullopt, std::nullopt, std::nullopt});
    idle.seconds = 301;
    clock.set(tenOClock);
    int done = 0;
    loop->pass([&] { ++done; });
    loop->pass([&] { ++done; });
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }, std::chrono::minutes(2)));
    EXPECT_EQ(idle.probe.calls(), 1);
    // The first pass's check is recorded before the second decides: one check, not two.
    EXPECT_EQ(verified, std::vector{Verification::Depth::deep()});
}

// A backup closed while the machine is read is left alone once the answer is in: no
// check (the idle time read) and no backup (the power read) starts on it.
TEST_F(SchedulingLoopTest, aBackupClosedWhileTheComputerIsReadIsLeftAlone) {
    for (const bool idleTime : {true, false}) {
        SCOPED_TRACE(idleTime ? "idle time" : "power");
        CallProbe& probe = startOverHolding(idleTime);
        bool done = false;
        loop->pass([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return probe.calls() == 1; }, std::chrono::minutes(2)));
        model->setPhase(model::Phase::closed());
        probe.letGo();
        ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::minutes(2)));
        EXPECT_TRUE(verified.empty());
        EXPECT_FALSE(backupStarted());
        EXPECT_EQ(model->powerWarning(), std::nullopt);
    }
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
