#pragma once
// The application's one central model. Every window, sheet and the tray panel read its
// fields and call its operations; views redraw on the fields' change signals. It lives
// on the GUI thread for the whole run: work done on worker threads hands its results
// back to this thread before any field changes.
//
// It owns the open repository and keys and the sub-objects that talk to the system
// (application lock, notifications, updates, network watching, the snapshot helper,
// the running backup task), the copy locations, the exclusion choices and the receiver
// of device backups. Its stores (settings, secrets, clock) are handed in, so tests
// build it over scratch stores.

#include "Apps/TandrelMac/model/AppLock.hpp"
#include "Apps/TandrelMac/model/CancellableWork.hpp"
#include "Apps/TandrelMac/model/ModelRecords.hpp"
#include "Apps/TandrelMac/model/SubObjects.hpp"
#include "Apps/TandrelMac/model/TrackedField.hpp"
#include "Apps/TandrelMac/model/Updater.hpp"
#include "TandrelCrypto/KeyFile.hpp"
#include "TandrelRepository/browse/SnapshotBrowser.hpp"
#include "core/model/DeletedFileSearch.hpp"
#include "core/model/Identifiers.hpp"
#include "core/model/PhoneBackups.hpp"
#include "core/model/RestoreSelection.hpp"
#include "core/model/SnapshotComparison.hpp"
#include "core/model/SourceSelection.hpp"
#include "core/model/StorageFootprint.hpp"
#include "core/model/WholeMac.hpp"
#include "core/policy/BackupSchedule.hpp"
#include "core/policy/BackupWindow.hpp"
#include "core/policy/LaunchAtLoginState.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/policy/ReviewPrompt.hpp"
#include "core/policy/SelfHealing.hpp"
#include "core/policy/VerificationSchedule.hpp"
#include "core/util/Bundle.hpp"
#include "core/util/Clock.hpp"
#include "core/wording/DiagnosticReport.hpp"
#include "helper-protocol/SnapshotHelperClient.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "storage/FolderAccess.hpp"
#include "storage/RememberedBackups.hpp"
#include "storage/SecretStore.hpp"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {
class Repository;
class RepositoryKeys;
namespace qtplatform {
class Notifier;
class NetworkWatcher;
}  // namespace qtplatform
}  // namespace tandrel

namespace tandrel::model {

// What the model reaches besides its two constructor arguments.
struct ModelEnvironment {
    UserDefaults& defaults;  // the user's settings
    const Clock& clock;
    // The application's own keyring store, kept by the copy locations whatever store
    // the model is given.
    SecretStore& applicationSecrets;
    std::string homeFolder;
    std::string userName;
    Bundle bundle;  // the running program
    // The buses of the notification server and of NetworkManager; empty for the
    // user's session bus and the system bus.
    QString sessionBusAddress;
    QString systemBusAddress;
};

class ProtectionModel final : public QObject {
    Q_OBJECT
public:
    using Phase = model::Phase;
    using OpenTarget = model::OpenTarget;
    using BackupProgress = model::BackupProgress;
    using NewBackup = model::NewBackup;
    using Summary = model::Summary;
    using Snapshot = model::SnapshotRow;
    using Look = model::Look;
    using RestoreOutcome = model::RestoreOutcome;
    struct ComparingPair {
        SnapshotID older;
        SnapshotID newer;
        friend bool operator==(const ComparingPair&, const ComparingPair&) = default;
    };
    using OptionalText = std::optional<std::string>;
    using OptionalDate = std::optional<Date>;
    using TextSet = std::set<std::string>;
    using Texts = std::vector<std::string>;

    // Set while the documentation screenshots render: no update checks then.
    static inline bool renderingScreenshots = false;

    // The settings key of the identity under which this machine writes into repositories.
    static constexpr std::string_view deviceIDKey = "tandrel.deviceID";

    // Builds the model step by step; construction cannot fail. `remembered`, `secrets`
    // and the environment's stores must outlive the model.
    ProtectionModel(RememberedBackups& remembered, SecretStore& secrets,
                    ModelEnvironment environment, QObject* parent = nullptr);
    ~ProtectionModel() override;

    // ---- Tracked fields, in declaration order ----
    TANDREL_ALWAYS_TRACKED(std::optional<StorageFootprint>, footprint, setFootprint, std::nullopt)
    TANDREL_TRACKED(std::string, repositoryPath, setRepositoryPath, {})
    TANDREL_TRACKED(std::string, recoveryKey, setRecoveryKey, {})  // a secret: never logged
    TANDREL_TRACKED(std::string, sourceFolder, setSourceFolder, {})
    TANDREL_TRACKED(SourceSelection, sources, setSources, {})
    TANDREL_TRACKED(OptionalText, sourceRefusal, setSourceRefusal, std::nullopt)
    TANDREL_TRACKED(TextSet, suggested, setSuggested, {})
    TANDREL_TRACKED(bool, showingOnboarding, setShowingOnboarding, true)
    TANDREL_TRACKED(bool, showingDiagnostics, setShowingDiagnostics, false)
    TANDREL_TRACKED(OptionalText, lastCrash, setLastCrash, std::nullopt)
    TANDREL_TRACKED(PhoneBackups::State, phoneBackups, setPhoneBackups, PhoneBackups::State::none())
    TANDREL_TRACKED(std::string, phoneBackupFolder, setPhoneBackupFolder, {})
public:
    const Phase& phase() const { return phase_; }
    // Every assignment tells observers. Any phase but backing up, verifying and
    // restoring then tells the updater that activity ended.
    void setPhase(Phase phase);

private:
    Phase phase_ = Phase::closed();
    TANDREL_ALWAYS_TRACKED(Summary, summary, setSummary, {})
    TANDREL_TRACKED(OptionalDate, verifiedAt, setVerifiedAt, std::nullopt)
    TANDREL_TRACKED(bool, rollbackSuspected, setRollbackSuspected, false)
    TANDREL_TRACKED(OptionalText, lastBackupSummary, setLastBackupSummary, std::nullopt)
    TANDREL_TRACKED(OptionalText, verificationSummary, setVerificationSummary, std::nullopt)
    TANDREL_TRACKED(bool, damageFound, setDamageFound, false)
    TANDREL_TRACKED(std::optional<SelfHealing::Plan>, repairPlan, setRepairPlan, std::nullopt)
    TANDREL_TRACKED(OptionalText, repairSummary, setRepairSummary, std::nullopt)
    TANDREL_TRACKED(OptionalText, keyWantedFor, setKeyWantedFor, std::nullopt)
public:
    RememberedBackups& remembered;
    SecretStore& secrets;
    TANDREL_TRACKED(bool, rememberKey, setRememberKey, true)
public:
    AppLock& appLock() { return *appLock_; }
    Updater& updater() { return *updater_; }
    CancellableWork& work() { return *work_; }
    TANDREL_TRACKED(bool, shouldAskForReview, setShouldAskForReview, false)
    TANDREL_TRACKED(LaunchAtLoginState, launchAtLogin, setLaunchAtLogin, LaunchAtLoginState::off())
    TANDREL_TRACKED(AppLocation, appLocation, setAppLocation, AppLocation::installed)
public:
    const BackupSchedule& schedule() const { return schedule_; }
    // Stores and saves the schedule, also when it is unchanged; tells observers only
    // of a change.
    void setSchedule(BackupSchedule schedule);
    const BackupWindow& window() const { return window_; }
    // Stores and saves the window, as setSchedule does.
    void setWindow(BackupWindow window);

private:
    BackupSchedule schedule_{BackupFrequency::daily, std::nullopt, std::nullopt, std::nullopt};
    BackupWindow window_{22, 7, false};
    TANDREL_TRACKED(Date, tick, setTick, Date())
public:
    Locations& locations() { return *locations_; }
    LeftOut& leftOut() { return *leftOut_; }
    TANDREL_TRACKED(OptionalText, remoteCopiesWaiting, setRemoteCopiesWaiting, std::nullopt)
    TANDREL_TRACKED(OptionalText, leftOutRefusal, setLeftOutRefusal, std::nullopt)
    TANDREL_TRACKED(OptionalText, leftOutNote, setLeftOutNote, std::nullopt)
public:
    PhoneReceiving& phones() { return *phones_; }
    // The identity under which this machine writes into a repository; the same in
    // every run (kept in the settings under deviceIDKey).
    const DeviceID& device() const { return device_; }
    TANDREL_TRACKED(bool, protectsWholeMac, setProtectsWholeMac, false)
    TANDREL_TRACKED(WholeMac::Access, wholeMacAccess, setWholeMacAccess, WholeMac::Access::granted)
public:
    SnapshotHelperClient& snapshotHelper() { return *snapshotHelper_; }
    TANDREL_TRACKED(SnapshotHelperClient::Standing, snapshotHelperStanding,
                    setSnapshotHelperStanding, SnapshotHelperClient::Standing::notInstalled)
    TANDREL_TRACKED(OptionalText, snapshotNote, setSnapshotNote, std::nullopt)
    TANDREL_ALWAYS_TRACKED(OpenTarget, openTarget, setOpenTarget, OpenTarget::folder())
    TANDREL_TRACKED(std::string, chosenPassphrase, setChosenPassphrase,
                    {})  // a secret: never logged
    TANDREL_TRACKED(RetentionPolicy, retention, setRetention, RetentionPolicy::latestOnly())
    TANDREL_TRACKED(OptionalText, pruneSummary, setPruneSummary, std::nullopt)
    TANDREL_TRACKED(OptionalDate, pruneAvailableFrom, setPruneAvailableFrom, std::nullopt)
    TANDREL_ALWAYS_TRACKED(std::optional<RestoreOutcome>, restoreOutcome, setRestoreOutcome,
                           std::nullopt)
    TANDREL_TRACKED(RestoreSelection, restoreSelection, setRestoreSelection, {})
    TANDREL_TRACKED(Texts, browsing, setBrowsing, {})
    TANDREL_TRACKED(std::vector<SnapshotBrowser::Item>, browseItems, setBrowseItems, {})
    TANDREL_TRACKED(std::optional<SnapshotID>, browsingSnapshot, setBrowsingSnapshot, std::nullopt)
    TANDREL_TRACKED(std::vector<SnapshotComparison::Change>, comparison, setComparison, {})
    TANDREL_TRACKED(OptionalText, comparisonSummary, setComparisonSummary, std::nullopt)
    TANDREL_TRACKED(std::optional<ComparingPair>, comparingPair, setComparingPair, std::nullopt)
    TANDREL_TRACKED(std::vector<DeletedFileSearch::Match>, searchResults, setSearchResults, {})
    TANDREL_TRACKED(bool, isSearching, setIsSearching, false)
    TANDREL_TRACKED(std::int64_t, searchedBackups, setSearchedBackups, 0)
    TANDREL_TRACKED(std::int64_t, totalBackups, setTotalBackups, 0)
    TANDREL_TRACKED(std::optional<Look>, look, setLook, std::nullopt)
    TANDREL_TRACKED(OptionalText, restoreRefusal, setRestoreRefusal, std::nullopt)
    TANDREL_TRACKED(bool, askingAboutKey, setAskingAboutKey, false)
    TANDREL_TRACKED(OptionalText, replacementKey, setReplacementKey,
                    std::nullopt)  // a secret: never logged
    TANDREL_TRACKED(OptionalText, spaceWarning, setSpaceWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, anomalyWarning, setAnomalyWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, emptySourceWarning, setEmptySourceWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, driveWarning, setDriveWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, unstableWarning, setUnstableWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, lockWarning, setLockWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, powerWarning, setPowerWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, windowWarning, setWindowWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, firstBackupEstimate, setFirstBackupEstimate, std::nullopt)
    TANDREL_TRACKED(bool, alreadyMentionedCopyBehind, setAlreadyMentionedCopyBehind, false)
    TANDREL_TRACKED(OptionalText, copyBehindNote, setCopyBehindNote, std::nullopt)
    TANDREL_TRACKED(std::vector<KeyFile>, keyFiles, setKeyFiles, {})
    TANDREL_TRACKED(OptionalText, keyRemovalProblem, setKeyRemovalProblem, std::nullopt)
    TANDREL_TRACKED(OptionalText, appLockProblem, setAppLockProblem, std::nullopt)

public:
    // ---- Per-backup settings records (keys end in the open backup's repository ID) ----
    // Only with an open backup's ID; an encoding failure stores nothing.
    void saveSchedule();
    void saveWindow();
    // A stored record that decodes replaces the value without telling observers and
    // is saved again; one that is absent or does not decode leaves the value alone.
    void loadSchedule();
    void loadWindow();
    // The stored verification record, or one with both dates absent.
    VerificationSchedule verificationSchedule() const;
    void setVerificationSchedule(const VerificationSchedule& schedule);

    // Starts the background update checks, unless the onboarding sheet is showing.
    void startUpdateChecks();

    // ---- Prompts and diagnostics ----
    // Counts a successful backup and raises shouldAskForReview when the moment is right.
    void considerAskingForReview(ReviewPrompt::Moment moment);
    // The report the user can send for help, scrubbed of personal details.
    DiagnosticReport diagnostics() const;
    // "This whole Mac" for the system data volume, otherwise the last path component.
    static std::string sourceName(std::string_view path);
    // For the documentation screenshots only.
    void pretendTranslocatedForScreenshot(bool on);
    void pretendRemoteLocationsForScreenshot();

    qtplatform::Notifier& notifier() { return *notifier_; }
    qtplatform::NetworkWatcher& network() { return *network_; }
    const ModelEnvironment& environment() const { return environment_; }

Q_SIGNALS:
    void footprintChanged();
    void repositoryPathChanged();
    void recoveryKeyChanged();
    void sourceFolderChanged();
    void sourcesChanged();
    void sourceRefusalChanged();
    void suggestedChanged();
    void showingOnboardingChanged();
    void showingDiagnosticsChanged();
    void lastCrashChanged();
    void phoneBackupsChanged();
    void phoneBackupFolderChanged();
    void phaseChanged();
    void summaryChanged();
    void verifiedAtChanged();
    void rollbackSuspectedChanged();
    void lastBackupSummaryChanged();
    void verificationSummaryChanged();
    void damageFoundChanged();
    void repairPlanChanged();
    void repairSummaryChanged();
    void keyWantedForChanged();
    void rememberKeyChanged();
    void shouldAskForReviewChanged();
    void launchAtLoginChanged();
    void appLocationChanged();
    void scheduleChanged();
    void windowChanged();
    void tickChanged();
    void remoteCopiesWaitingChanged();
    void leftOutRefusalChanged();
    void leftOutNoteChanged();
    void protectsWholeMacChanged();
    void wholeMacAccessChanged();
    void snapshotHelperStandingChanged();
    void snapshotNoteChanged();
    void openTargetChanged();
    void chosenPassphraseChanged();
    void retentionChanged();
    void pruneSummaryChanged();
    void pruneAvailableFromChanged();
    void restoreOutcomeChanged();
    void restoreSelectionChanged();
    void browsingChanged();
    void browseItemsChanged();
    void browsingSnapshotChanged();
    void comparisonChanged();
    void comparisonSummaryChanged();
    void comparingPairChanged();
    void searchResultsChanged();
    void isSearchingChanged();
    void searchedBackupsChanged();
    void totalBackupsChanged();
    void lookChanged();
    void restoreRefusalChanged();
    void askingAboutKeyChanged();
    void replacementKeyChanged();
    void spaceWarningChanged();
    void anomalyWarningChanged();
    void emptySourceWarningChanged();
    void driveWarningChanged();
    void unstableWarningChanged();
    void lockWarningChanged();
    void powerWarningChanged();
    void windowWarningChanged();
    void firstBackupEstimateChanged();
    void alreadyMentionedCopyBehindChanged();
    void copyBehindNoteChanged();
    void keyFilesChanged();
    void keyRemovalProblemChanged();
    void appLockProblemChanged();

private:
    // The per-backup settings key for a prefix ("schedule.").
    std::string settingsKey(std::string_view prefix) const;
    ReviewPrompt storedReview();
    void storeReview(const ReviewPrompt& review);
    Date firstUseDate();

    ModelEnvironment environment_;
    // Sub-objects, made once during construction and kept for the whole run.
    std::unique_ptr<AppLock> appLock_;
    std::unique_ptr<qtplatform::Notifier> notifier_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<CancellableWork> work_;
    std::unique_ptr<Locations> locations_;
    std::unique_ptr<LeftOut> leftOut_;
    std::unique_ptr<qtplatform::NetworkWatcher> network_;
    std::unique_ptr<PhoneReceiving> phones_;
    DeviceID device_;
    std::unique_ptr<SnapshotHelperClient> snapshotHelper_;

    // Bookkeeping that no view reads; the operations on backups use it.
    std::shared_ptr<Repository> repository_;
    std::shared_ptr<RepositoryKeys> keys_;
    std::vector<std::unique_ptr<ScopedFolder>> openFolders_;
    bool alreadyMentionedSilence_ = false;
    bool acceptEmptySourceNextTime_ = false;
};

}  // namespace tandrel::model
