#include "app/model/central/ProtectionModel.hpp"

#include "app/model/backups/RunInputs.hpp"
#include "app/model/backups/WriteClaim.hpp"
#include "app/model/central/SettingsRecords.hpp"
#include "app/model/opening/DeviceIdentity.hpp"
#include "app/platform/NetworkWatcher.hpp"
#include "app/platform/Notifier.hpp"
#include "core/policy/FirstRunSuggestions.hpp"

#include <QPointer>

namespace tandrel::model {
namespace {

bool storedFlag(const UserDefaults& defaults, std::string_view key) {
    const auto value = defaults.value(key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

ProtectionModel::ProtectionModel(RememberedBackups& remembered, SecretStore& secrets,
                                 ModelEnvironment environment, QObject* parent)
    : QObject(parent),
      remembered(remembered),
      secrets(secrets),
      environment_(std::move(environment)),
      device_(environment_.defaults, deviceIDKey) {
    // 1-3: the first fields, the ticked suggestions and the onboarding sheet.
    for (const auto& suggestion : FirstRunSuggestions::defaults(environment_.homeFolder))
        suggested_.insert(suggestion.relativePath());
    showingOnboarding_ = !storedFlag(environment_.defaults, "sawOnboarding");
    // Phone backups made on this system (idevicebackup2's) have no usual folder, so
    // none is looked for and none is suggested; the folder is kept for the rules that
    // recognise one chosen by hand.
    phoneBackupFolder_ = PhoneBackups::folder(environment_.homeFolder);
    // 4-5: the lock as stored, notifications, updates and the work holder.
    appLock_ = std::make_unique<AppLock>(environment_.defaults);
    notifier_ = std::make_unique<qtplatform::Notifier>(environment_.sessionBusAddress);
    updater_ = std::make_unique<Updater>(environment_.defaults, environment_.clock);
    work_ = std::make_unique<CancellableWork>();
    estimating_ = std::make_unique<CancellableWork>();
    acknowledging_ = std::make_unique<CancellableWork>();
    // 6: where the program runs from, and the first tick.
    appLocation_ = AppLocation::of(environment_.bundle.path);
    tick_ = environment_.clock.now();
    // 7-9: copies keep the application's own store; exclusions load at once; the
    // network is watched from now on.
    locations_ = std::make_unique<Locations>(environment_.applicationSecrets, environment_.defaults,
                                             environment_.clock);
    connect(locations_.get(), &Locations::locationsChanged, this, [this] { copiesChanged(); });
    leftOut_ =
        std::make_unique<LeftOut>(environment_.defaults, std::string(LeftOut::defaultStorageKey));
    leftOut_->load();
    network_ = std::make_unique<qtplatform::NetworkWatcher>(environment_.systemBusAddress);
    // 10 (device) is made above, before anything can use it; 11-12: the helper client
    // and the receiver of device backups on the given store.
    snapshotHelper_ = std::make_unique<SnapshotHelperClient>();
    phones_ = std::make_unique<PhoneReceiving>(secrets, environment_.clock);
    // The concerns that reach the open backup through the model.
    keysConcern_ = std::make_unique<Keys>(*this);
    maintenance_ = std::make_unique<Maintenance>(*this);
    timing_ = std::make_unique<Timing>(*this);
    restoring_ = std::make_unique<Restoring>(*this, errands_, gate_);
    looking_ = std::make_unique<Looking>(repository_, errands_, gate_);
    // What backing up reaches outside: the real system unless a test replaces it.
    services_.makeTimer = makeBoottimeRepeatingTimer;
    services_.post = [this](const Notifications::Event& event) { notifier_->post(event); };
    services_.helperStanding = [this] { return snapshotHelper_->standing(); };
    services_.mountFreshSnapshot = [this] { return snapshotHelper_->mountFreshSnapshot(); };
    services_.unmount = [this](const std::string& folder) { snapshotHelper_->unmount(folder); };
}

void ProtectionModel::endStarting() {
    unlocking_.request_stop();
    locations_->stopWriting();
    work_->close();
    estimating_->close();
    acknowledging_->close();
}

ProtectionModel::~ProtectionModel() {
    // Workers waiting on this thread are let go first, then joined while every member
    // they may still touch is whole; a run's lock is given back on its way out. A keyring
    // asked to unlock is given up on at once. The keyring's writes still under way tell
    // this thread nothing more.
    {
        std::scoped_lock lock(writeReports_.mutex);
        writeReports_.open = false;
    }
    endStarting();
    gate_.close();
    locations_->closeGate();
    work_.reset();
    estimating_.reset();
    acknowledging_.reset();
    looking_->endSearching();
}

void ProtectionModel::setPhase(Phase phase) {
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
    if (!phase_.isWorking()) updater_->activityEnded();
}

std::string ProtectionModel::settingsKey(std::string_view prefix) const {
    return std::string(prefix) + summary_.repositoryID;
}

std::optional<BackupSchedule> ProtectionModel::storedSchedule(
    const std::string& repositoryID) const {
    return storedRecord<BackupSchedule>(environment_.defaults, "schedule." + repositoryID);
}

void ProtectionModel::storeSchedule(const std::string& repositoryID,
                                    const BackupSchedule& schedule) {
    // Another backup is open now: the record stays of the place it was of.
    const std::string key = "schedule." + repositoryID;
    StoredSchedule stored =
        storedRecord<StoredSchedule>(environment_.defaults, key).value_or(StoredSchedule{schedule});
    stored.schedule = schedule;
    storeRecord(environment_.defaults, key, stored);
}

VerificationSchedule ProtectionModel::verificationSchedule() const {
    return storedRecord<VerificationSchedule>(environment_.defaults, settingsKey("verification."))
        .value_or(VerificationSchedule{std::nullopt, std::nullopt});
}

void ProtectionModel::setVerificationSchedule(const VerificationSchedule& schedule) {
    storeRecord(environment_.defaults, settingsKey("verification."), schedule);
}

void ProtectionModel::startUpdateChecks() {
    if (showingOnboarding_) return;
    updater_->currentActivity = [model = QPointer<ProtectionModel>(this)] {
        if (!model) return UpdatePolicy::Activity::idle;
        switch (model->phase().kind()) {
            case Phase::Kind::restoring:
                return UpdatePolicy::Activity::restoring;
            case Phase::Kind::verifying:
                return UpdatePolicy::Activity::verifying;
            case Phase::Kind::backingUp:
                return UpdatePolicy::Activity::backingUp;
            default:
                return UpdatePolicy::Activity::idle;
        }
    };
    updater_->checkIfDue();
}

}  // namespace tandrel::model
