/*
 * Builds a ProtectionModel over the fixture's settings, clock and secret stores, and checks its
 * starting state, what it saves and which changes it announces. Building another model over the
 * same settings plays a restart. Records about a backup are stored under a key that ends in its
 * repository ID, so the tests set a summary before they expect anything to be saved. Signal spies
 * count the announcements, and several tests depend on whether an equal value is announced again,
 * which differs from one property to another.
 */
#include "app/tests/support/ModelFixture.hpp"

#include "app/model/opening/DeviceIdentity.hpp"
#include "core/model/SettingsJSON.hpp"

#include <QSignalSpy>

namespace tandrel::protectionModelTests {
namespace {

using model::ProtectionModel;
using Phase = ProtectionModel::Phase;

// Adds nothing to the fixture. It gives these tests a suite name of their own, apart from the
// tests that use ModelTest directly.
class ProtectionModelTest : public testing::ModelTest {};

TEST_F(ProtectionModelTest, EmptySettingsGiveTheStartingState) {
    const auto model = makeModel();
    EXPECT_TRUE(model->showingOnboarding());
    EXPECT_FALSE(model->appLock().enabled());
    EXPECT_EQ(model->appLock().state(), model::AppLock::State::unlocked);
    EXPECT_TRUE(model->leftOut().chosen.isEmpty());
    EXPECT_EQ(model->timing().schedule(),
              (BackupSchedule{BackupFrequency::daily, std::nullopt, std::nullopt, std::nullopt}));
    // The window starts at hour 22 and ends at hour 7, so it runs past midnight, and it is off.
    // Code that expects the start to be the smaller number would reject this default.
    EXPECT_EQ(model->timing().window(), (BackupWindow{22, 7, false}));
    EXPECT_EQ(model->maintenance().retention(), RetentionPolicy::latestOnly());
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::folder);
    EXPECT_EQ(model->launchAtLogin(), LaunchAtLoginState::off());
    EXPECT_EQ(model->appLocation(), AppLocation::installed);
    EXPECT_EQ(model->tick(), clock.now());
    EXPECT_EQ(model->suggested(),
              (std::set<std::string>{"Desktop", "Documents", ".local/share", ".thunderbird",
                                     ".config", "Pictures", ".ssh", ".gnupg", ".password-store",
                                     ".var/app", "snap", ".local/share/keyrings"}));
    EXPECT_EQ(model->phoneBackupFolder(),
              "/home/ann/Library/Application Support/MobileSync/Backup");
    EXPECT_TRUE(model->rememberKey());
    // With no backup open, the creation date is the distant past, not an empty optional.
    EXPECT_EQ(model->summary().createdAt, Date::distantPast);
    EXPECT_FALSE(model->work().hasTask());
    EXPECT_EQ(model->snapshotHelperStanding(), SnapshotHelperClient::Standing::notInstalled);
    EXPECT_EQ(model->updater().standing(), UpdatePolicy::Standing::neverChecked());
}

TEST_F(ProtectionModelTest, StoredChoicesAreReadAtConstruction) {
    // Written before makeModel(), because the model reads these choices while it is being built.
    defaults.set("sawOnboarding", true);
    defaults.set("tandrel.appLock.enabled", true);
    defaults.set("tandrel.leftOut", {{"folders", {"/home/ann/tmp"}}, {"patterns", {"*.iso"}}});
    const auto model = makeModel();
    EXPECT_FALSE(model->showingOnboarding());
    EXPECT_TRUE(model->appLock().enabled());
    EXPECT_EQ(model->leftOut().chosen.folders, std::set<std::string>{"/home/ann/tmp"});
    EXPECT_EQ(model->leftOut().chosen.patterns, std::vector<std::string>{"*.iso"});

    // Choices that no longer decode leave the empty choice.
    defaults.set("tandrel.leftOut", "not a record");
    // The text "yes" is not taken for true: a value of the wrong type leaves the lock off.
    defaults.set("tandrel.appLock.enabled", "yes");
    const auto again = makeModel();
    EXPECT_TRUE(again->leftOut().chosen.isEmpty());
    EXPECT_FALSE(again->appLock().enabled());
}

// Seven of the eleven phases count as idle, and each one set tells the updater once. phaseChanged
// is sent all eleven times, whatever the phase.
TEST_F(ProtectionModelTest, IdlePhasesTellTheUpdaterWorkingPhasesDoNot) {
    const auto model = makeModel();
    QSignalSpy ended(&model->updater(), &model::Updater::activityHasEnded);
    QSignalSpy changed(model.get(), &ProtectionModel::phaseChanged);
    struct Case {
        Phase phase;
        // A number and not a flag, because it is added to the running total of expected signals.
        int tellsUpdater;
    };
    const Case cases[] = {
        {Phase::open(), 1},
        {Phase::closed(), 1},
        {Phase::closed(), 1},  // an equal phase still tells everyone
        {Phase::opening(), 1},
        {Phase::creating(), 1},
        {Phase::failed("It failed."), 1},
        {Phase::showingRecoveryKey({"/b", "KEY", "/s", false, "ID"}), 1},
        {Phase::backingUp({}), 0},
        {Phase::backingUp({12, Date(5), std::nullopt}), 0},
        {Phase::verifying(), 0},
        {Phase::restoring(), 0},
    };
    int expectedEnded = 0;
    int expectedChanged = 0;
    // One model and two spies serve all the cases, so the counts only grow. Checking after each
    // step shows which phase sent a signal too many or too few.
    for (const Case& c : cases) {
        model->setPhase(c.phase);
        expectedEnded += c.tellsUpdater;
        ++expectedChanged;
        EXPECT_EQ(ended.count(), expectedEnded) << static_cast<int>(c.phase.kind());
        EXPECT_EQ(changed.count(), expectedChanged);
    }
}

TEST_F(ProtectionModelTest, AnInstallHeldDuringABackupRunsWhenThePhaseReturnsToOpen) {
    const auto model = makeModel();
    // The flag is set between the two models. The first was built without it and goes on showing
    // onboarding, which the last check needs; the second starts past it and may look for updates.
    defaults.set("sawOnboarding", true);
    const auto started = makeModel();
    started->startUpdateChecks();
    EXPECT_EQ(started->updater().lastChecked(), clock.now());
    int installs = 0;
    started->setPhase(Phase::backingUp({}));
    // True means the action was kept and not run. The standing then names both the version and the
    // activity it waits for.
    EXPECT_TRUE(started->updater().holdUnlessIdle([&installs] { ++installs; }, "2.0"));
    EXPECT_EQ(started->updater().standing(),
              UpdatePolicy::Standing::waitingUntilIdle("2.0", UpdatePolicy::Activity::backingUp));
    // Progress arrives as a new phase of the same kind. It must not release the held install,
    // since the backup is still running.
    started->setPhase(Phase::backingUp({3, Date(1), std::nullopt}));
    EXPECT_EQ(installs, 0);
    // Setting the idle phase is enough: the held action has run by the time the setter returns.
    started->setPhase(Phase::open());
    EXPECT_EQ(installs, 1);

    // While onboarding shows, no check starts.
    model->startUpdateChecks();
    EXPECT_EQ(model->updater().lastChecked(), std::nullopt);
}

TEST_F(ProtectionModelTest, EqualAssignmentsStoreWithoutTelling) {
    const auto model = makeModel();
    QSignalSpy schedule(&model->timing(), &model::Timing::scheduleChanged);
    QSignalSpy window(&model->timing(), &model::Timing::windowChanged);
    QSignalSpy warning(model.get(), &ProtectionModel::spaceWarningChanged);
    QSignalSpy footprint(model.get(), &ProtectionModel::footprintChanged);
    QSignalSpy summary(model.get(), &ProtectionModel::summaryChanged);

    model::Summary open;
    open.repositoryID = "ab12";
    // Gives the later records their keys, such as "schedule.ab12". The summary itself is announced
    // both times, although the two values are equal.
    model->setSummary(open);
    model->setSummary(open);
    EXPECT_EQ(summary.count(), 2);

    const BackupSchedule same = model->timing().schedule();
    // An equal schedule is stored but not announced. Both halves matter: listeners are spared a
    // false change, while the first save still happens for a backup that has no record yet.
    model->timing().setSchedule(same);
    EXPECT_EQ(schedule.count(), 0);
    // Saved again all the same.
    EXPECT_TRUE(defaults.value("schedule.ab12").has_value());
    BackupSchedule hourly = same;
    hourly.frequency = BackupFrequency::hourly;
    model->timing().setSchedule(hourly);
    model->timing().setSchedule(hourly);
    // Two assignments of the hourly schedule make one signal, because the second changes nothing.
    EXPECT_EQ(schedule.count(), 1);

    model->timing().setWindow(model->timing().window());
    EXPECT_EQ(window.count(), 0);
    EXPECT_TRUE(defaults.value("window.ab12").has_value());

    model->setSpaceWarning("Only 1 GB is free.");
    model->setSpaceWarning("Only 1 GB is free.");
    model->setSpaceWarning(std::nullopt);
    // Setting the text and clearing it each count once. The repeat in between is silent, so three
    // calls give two signals.
    EXPECT_EQ(warning.count(), 2);

    model->setFootprint(StorageFootprint{1, 2});
    model->setFootprint(StorageFootprint{1, 2});
    // Unlike the warning, the footprint is announced on every assignment, equal or not.
    EXPECT_EQ(footprint.count(), 2);
}

TEST_F(ProtectionModelTest, SettingsRecordsRoundTripWithDatesSince2001) {
    const auto model = makeModel();
    // No open backup: nothing is saved.
    model->timing().setSchedule(
        {BackupFrequency::weekly, std::nullopt, std::nullopt, std::nullopt});
    // With no repository ID the key would end at the dot. A record there would belong to no
    // backup.
    EXPECT_FALSE(defaults.value("schedule.").has_value());

    model::Summary open;
    open.repositoryID = "0a1b";
    model->setSummary(open);
    // The half second in the last attempt checks that dates keep their fraction when they are
    // written as plain numbers.
    const BackupSchedule schedule{BackupFrequency::hourly, Date(1000.5), Date(900),
                                  "The drive was missing."};
    model->timing().setSchedule(schedule);
    model->timing().setWindow({1, 5, true});
    model->setVerificationSchedule({Date(42), std::nullopt});
    EXPECT_EQ(*defaults.value("schedule.0a1b"),
              (nlohmann::json{{"frequency", "hourly"},
                              {"lastAttempt", 1000.5},
                              {"lastSuccess", 900.0},
                              {"lastFailure", "The drive was missing."}}));
    EXPECT_EQ(*defaults.value("window.0a1b"),
              (nlohmann::json{{"startHour", 1}, {"endHour", 5}, {"enabled", true}}));
    // A date that is not set leaves its key out instead of storing null, so only "lastSample" is
    // there.
    EXPECT_EQ(*defaults.value("verification.0a1b"), (nlohmann::json{{"lastSample", 42.0}}));

    // A later run reads them back when the backup opens.
    const auto later = makeModel();
    // Setting the summary already brings in the verification schedule, which is why no load call
    // for it follows. The schedule and the window are loaded by name.
    later->setSummary(open);
    // Connected after the summary is set, so it covers the two load calls alone. Reading a stored
    // schedule back is not announced as an edit.
    QSignalSpy told(&later->timing(), &model::Timing::scheduleChanged);
    later->timing().loadSchedule();
    later->timing().loadWindow();
    EXPECT_EQ(later->timing().schedule(), schedule);
    EXPECT_EQ(later->timing().window(), (BackupWindow{1, 5, true}));
    EXPECT_EQ(later->verificationSchedule(), (VerificationSchedule{Date(42), std::nullopt}));
    EXPECT_EQ(told.count(), 0);

    // A damaged record leaves the value and the stored record alone.
    defaults.set("schedule.0a1b", {{"frequency", "sometimes"}});
    later->setSummary(open);
    // "sometimes" is no known frequency, so decoding fails and the load changes nothing. The
    // hourly schedule stays in memory, and the stored record is not overwritten with it.
    later->timing().loadSchedule();
    EXPECT_EQ(later->timing().schedule(), schedule);
    EXPECT_EQ(*defaults.value("schedule.0a1b"), (nlohmann::json{{"frequency", "sometimes"}}));
    // No verification record: both checks are due.
    model::Summary other;
    other.repositoryID = "ffff";
    // A missing record resets the verification schedule. The date of 42 belongs to the other
    // backup and must not carry over, or this one would seem to have been checked.
    later->setSummary(other);
    EXPECT_EQ(later->verificationSchedule(), (VerificationSchedule{std::nullopt, std::nullopt}));
}

TEST_F(ProtectionModelTest, TheDeviceIdentitySurvivesARestart) {
    // The model is a temporary and is gone after this line, so the next one can learn the identity
    // only from the settings.
    const DeviceID first = makeModel()->device();
    EXPECT_EQ(makeModel()->device(), first);
    EXPECT_EQ(*defaults.value(ProtectionModel::deviceIDKey), first.hex());

    // Another machine's settings give another identity; a damaged one is replaced.
    InMemoryUserDefaults elsewhere;
    // Empty settings make load() create an identity, and it must differ from the first one.
    EXPECT_NE(model::DeviceIdentity::load(elsewhere, ProtectionModel::deviceIDKey), first);
    defaults.set(ProtectionModel::deviceIDKey, "not hex");
    const DeviceID replaced = makeModel()->device();
    EXPECT_NE(replaced, first);
    // A third model agrees with the replacement, which shows that the new identity was also
    // written over the damaged value and not just kept in memory.
    EXPECT_EQ(makeModel()->device(), replaced);
}

TEST_F(ProtectionModelTest, CopyLocationsKeepTheApplicationsOwnStore) {
    const auto model = makeModel();
    // Addresses are compared, not contents: the copy locations must hold the application's store
    // itself, while the model keeps the fixture's other store for its own secrets.
    EXPECT_EQ(&model->locations().secrets, &applicationSecrets);
    EXPECT_TRUE(model->locations().locations().empty());
    EXPECT_EQ(&model->secrets, &secrets);
}

}  // namespace
}  // namespace tandrel::protectionModelTests
