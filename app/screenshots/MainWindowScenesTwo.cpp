// The fourth scene group: receiving backups from other devices with a real (quiet)
// transfer server, whole-computer protection, a ready update, the welcome window of a
// person who comes back, a failing and an overdue schedule, and the Backups tab of the
// settings in each login state. It ends with a thinning-out policy and a planned prune.
#include "app/screenshots/QuietDiscovery.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "app/screenshots/StagedStates.hpp"
#include "app/ui/settings/SettingsWindow.hpp"
#include "core/util/Clock.hpp"

#include <QCoreApplication>

#include <array>
#include <chrono>
#include <utility>

namespace tandrel::screenshots {
namespace {

// Stops the receiver however the scenes are left, a failed render included.
class ReceivingStop {
public:
    // Holds a reference only, so the receiver must outlive the guard.
    explicit ReceivingStop(model::PhoneReceiving& phones) : phones_(phones) {}
    ~ReceivingStop() { phones_.stop(); }
    // A copy would stop the same receiver a second time.
    ReceivingStop(const ReceivingStop&) = delete;
    ReceivingStop& operator=(const ReceivingStop&) = delete;

private:
    model::PhoneReceiving& phones_;
};

// Takes a positive age: 3,600 gives the moment one hour ago.
Date secondsAgo(double seconds) {
    return Clock::system().now().addingTimeInterval(-seconds);
}

// Both ages are seconds before now. The success is worked out after the attempt, so with equal
// ages it does not fall before the attempt unless the clock is set back.
BackupSchedule scheduleOf(BackupFrequency frequency, double attemptAgo, double successAgo,
                          std::optional<std::string> failure) {
    BackupSchedule schedule{frequency, std::nullopt, std::nullopt, std::nullopt};
    schedule.lastAttempt = secondsAgo(attemptAgo);
    schedule.lastSuccess = secondsAgo(successAgo);
    schedule.lastFailure = std::move(failure);
    return schedule;
}

// A fixed pattern, the same on each run: 3, 10, 17 and so on up to 31 * 7 + 3 = 220, which still
// fits a byte, so nothing wraps.
SecureBytes sampleDeviceSecret() {
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(index * 7 + 3);
    return SecureBytes(bytes);
}

// Builds a new window for each picture, because render takes ownership of the widget it is given.
std::unique_ptr<QWidget> backupsSettings(model::ProtectionModel& model) {
    auto settings = std::make_unique<shell::SettingsWindow>(model, nullptr,
                                                            shell::SettingsWindow::Tab::backups);
    settings->setWindowFlags(Qt::Widget);
    return settings;
}

}  // namespace

// Needs main_ and the state the earlier groups left in it. The main model serves the overview and
// settings scenes; a second one, which never opens a backup, serves the welcome and key scenes.
void SceneRun::mainWindowScenesTwo() {
    model::ProtectionModel& model = *main_;
    using views::Pane;
    const std::string backupFolder = in("Backup").string();
    const std::string documents = in("Documents").string();

    // The listener has stopped again when this returns.
    receivingScenes(model, backupFolder);

    model.setProtectsWholeComputer(true);
    model.setWholeComputerAccess(WholeComputer::Access::needsFullDiskAccess);
    render(column(model, Pane::overview(), Column::detail), "whole-mac.png", 760, 1000);

    // Whole-computer protection is switched off again, so the update picture shows only its own
    // notice.
    model.setProtectsWholeComputer(false);
    model.setWholeComputerAccess(WholeComputer::Access::granted);
    model.updater().setStanding(UpdatePolicy::Standing::readyToInstall("0.1.12"));
    render(column(model, Pane::overview(), Column::detail), "update-ready.png", 760, 700);
    model.updater().setStanding(UpdatePolicy::Standing::neverChecked());

    model.timing().setWindow(BackupWindow{22, 7, true});
    // The run owns its models through pointers, so adding one does not move the others and the
    // reference to the main model stays valid.
    model::ProtectionModel& returning = scratchModel();
    // This entry describes the real sample backup, with its own ID and the identity of the volume
    // it lies on.
    returning.remembered.remember(
        RememberedBackup{model.summary().repositoryID, backupFolder, documents, secondsAgo(3'600),
                         VolumeIdentity::read(backupFolder), std::nullopt, std::nullopt});
    // A drive mounted where no user's folder comes first, so the list names the drive.
    returning.remembered.remember(RememberedBackup{"gone", "/mnt/Korvo X5/Tandrel", documents,
                                                   secondsAgo(259'200), std::nullopt, std::nullopt,
                                                   std::nullopt});
    render(wholeView(returning), "welcome-returning.png", 620, 520);

    // Only the state is staged; open() is not called, so no key is really asked for or tried.
    returning.setKeyWantedFor(std::string("Tandrel"));
    returning.setRepositoryPath(backupFolder);
    render(wholeView(returning), "key-wanted.png", 620, 520);

    // Sample values for a picture; nothing here connects to the bucket.
    S3Destination::Configuration bucket;
    bucket.endpoint = "https://s3.us-west-004.backblazeb2.com";
    bucket.bucket = "my-backups";
    bucket.region = "us-west-004";
    bucket.prefix = "laptop";
    bucket.usesPathStyle = true;
    returning.setOpenTarget(model::OpenTarget::objectStore(
        {bucket, S3Credentials{"001a2985f7e9623009d", "", std::nullopt}}));
    // The name is the bucket and the prefix above joined by a slash, so a change to either belongs
    // here too.
    returning.setKeyWantedFor(std::string("my-backups/laptop"));
    render(wholeView(returning), "open-from-bucket.png", 620, 520);

    returning.setOpenTarget(model::OpenTarget::folder());
    returning.setKeyWantedFor(std::nullopt);
    // Kept so that the schedule can be put back after the failing and overdue pictures.
    const BackupSchedule saved = model.timing().schedule();
    model.setLastBackupSummary(std::nullopt);
    // The attempt is two minutes old, but the last success lies 1,645,200 seconds back, which is
    // 19 days and one hour.
    model.timing().setSchedule(
        scheduleOf(BackupFrequency::hourly, 120, 1'645'200, "Korvo X5 is not connected."));
    render(column(model, Pane::overview(), Column::detail), "failing.png", 760, 800);

    // Attempt and success both lie 781,200 seconds back, 9 days and one hour, far past a daily
    // schedule and with no failure to report.
    model.timing().setSchedule(scheduleOf(BackupFrequency::daily, 781'200, 781'200, std::nullopt));
    render(column(model, Pane::overview(), Column::detail), "overdue.png", 760, 800);
    render(column(model, Pane::overview(), Column::detail), "overdue-560.png", 520, 800);
    render(column(model, Pane::overview(), Column::detail), "overdue-narrow.png", 300, 1000);

    model.timing().setSchedule(saved);
    model.setLastBackupSummary(std::nullopt);
    const std::array<std::pair<const char*, LaunchAtLoginState>, 3> loginCases{{
        {"login-off", LaunchAtLoginState::off()},
        {"login-waiting", LaunchAtLoginState::waitingForApproval()},
        {"login-enabled", LaunchAtLoginState::enabled()},
    }};
    for (const auto& [stem, state] : loginCases) {
        model.setLaunchAtLogin(state);
        // Set anew on each pass, so the last backup is ten minutes old in each picture, however
        // long the earlier ones took.
        model.timing().setSchedule(scheduleOf(BackupFrequency::daily, 600, 600, std::nullopt));
        render(backupsSettings(model), std::string(stem) + ".png", 520, 340);
    }

    // The loop ended with the login state enabled; the misplaced picture starts from off.
    model.setLaunchAtLogin(LaunchAtLoginState::off());
    StagedStates::runFromTemporaryCopy(model);
    render(backupsSettings(model), "misplaced-settings.png", 520, 340);
    StagedStates::runFromItsBundle(model);

    const RetentionPolicy thinning = RetentionPolicy::smart(24, 30, 12, 3);
    // Replaces the size policy left by mainWindowScenes; a policy that already matches is not set
    // again.
    if (model.maintenance().retention() != thinning) model.maintenance().setRetention(thinning);
    // The plan is made in the background. No picture is taken here, but waiting leaves the
    // finished plan in the model.
    model.maintenance().planPrune();
    waitFor([&] { return model.errandsRunning() == 0; }, "to plan what to let go");
}

// Gives nullopt before receivingScenes has run, and also while the server has announced no port,
// which reads as 0. The discovery outlives the listener, so the port can still be asked for after
// the stop.
std::optional<std::uint16_t> SceneRun::receivingPort() const {
    if (!receivingDiscovery_ || receivingDiscovery_->announcedPort() == 0) return std::nullopt;
    return receivingDiscovery_->announcedPort();
}

void SceneRun::receivingScenes(model::ProtectionModel& model, const std::string& backupFolder) {
    using views::Pane;
    model::PhoneReceiving& phones = model.phones();
    // Loopback only, never advertised: the pictures need a listener, not the network.
    phones.serverOptions().listenAddress = asio::ip::make_address("127.0.0.1");
    // Shared between the run and the server's options, and put in place before start, so the
    // server announces its port to this object and not on the network.
    receivingDiscovery_ = std::make_shared<QuietDiscovery>();
    phones.serverOptions().discovery = receivingDiscovery_;
    // Stands before start, so a throw from start or from a later scene still stops the receiver.
    ReceivingStop stop(phones);
    phones.start(backupFolder, "This computer");
    // It listens once its paired devices are read, off this thread.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Events are handled in turns of at most 20 ms, so what the start posts to this thread gets
    // through. Unlike waitFor, running out of the 30 seconds throws nothing: the scenes go on with
    // whatever state there is.
    while (phones.isStarting() && std::chrono::steady_clock::now() < giveUp)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    phones.offerCode(model.tick());
    render(column(model, Pane::location(UUID::random()), Column::detail), "iphone-pairing.png", 760,
           900);

    // The code and its time of issue are cleared together, so the refusal is drawn without the
    // code offered for the picture before.
    phones.setCode(std::nullopt);
    phones.setCodeIssuedAt(std::nullopt);
    phones.setLastEvent(
        std::string("A device typed a code that did not match, so that code no "
                    "longer works. Choose Pair a Device for a new one."));
    render(column(model, Pane::location(UUID::random()), Column::detail),
           "iphone-pairing-refused.png", 760, 900);

    using Kind = PairingDesk::Device::Kind;
    // The device is placed straight into the model; no pairing or transfer takes place for it.
    phones.setPhones({model::PhoneReceiving::Phone{"Wrenna's iPhone", sampleDeviceSecret(),
                                                   model.tick(), 4'812'000'000, Kind::phone}});
    phones.setCode(std::nullopt);
    phones.setCodeIssuedAt(std::nullopt);
    render(column(model, Pane::location(UUID::random()), Column::detail), "iphone-received.png",
           760, 900);

    // The same scene with a computer in place of the phone.
    phones.setPhones({model::PhoneReceiving::Phone{"Odo\u2019s Laptop", sampleDeviceSecret(),
                                                   model.tick(), 92'400'000'000, Kind::mac}});
    phones.setCode(std::nullopt);
    phones.setCodeIssuedAt(std::nullopt);
    render(column(model, Pane::location(UUID::random()), Column::detail), "mac-received.png", 760,
           900);
}

}  // namespace tandrel::screenshots
