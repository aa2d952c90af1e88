#pragma once
// The application's one central model. Every window, sheet and the tray panel read its
// fields and call its operations; views redraw on the fields' change signals. It lives
// on the GUI thread for the whole run: work done on worker threads hands its results
// back to this thread before any field changes.
//
// It owns the open repository and keys and the sub-objects that talk to the system
// (application lock, notifications, updates, network watching, the snapshot helper,
// the running backup task), the copy locations, the exclusion choices, the receiver
// of device backups, the key reminder with the key files, the open backup's
// maintenance, and the objects that look into the backups and restore from them. Its
// stores (settings, secrets, clock) are handed in, so tests build it over scratch
// stores.

#include "app/model/backups/BackupServices.hpp"
#include "app/model/central/CancellableWork.hpp"
#include "app/model/central/Errands.hpp"
#include "app/model/central/GuiGate.hpp"
#include "app/model/central/KeyringWrites.hpp"
#include "app/model/central/ModelRecords.hpp"
#include "app/model/central/SubObjects.hpp"
#include "app/model/central/TrackedField.hpp"
#include "app/model/keys/Keys.hpp"
#include "app/model/lock/AppLock.hpp"
#include "app/model/looking/Looking.hpp"
#include "app/model/looking/Restoring.hpp"
#include "app/model/maintenance/Maintenance.hpp"
#include "app/model/opening/DeviceIdentity.hpp"
#include "app/model/opening/ForgottenKeys.hpp"
#include "app/model/opening/OpenServices.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "app/model/schedule/StoredSchedule.hpp"
#include "app/model/schedule/Timing.hpp"
#include "app/model/status/Updater.hpp"
#include "core/model/Identifiers.hpp"
#include "core/model/PhoneBackups.hpp"
#include "core/model/SourceSelection.hpp"
#include "core/model/StorageFootprint.hpp"
#include "core/model/WholeComputer.hpp"
#include "core/policy/BackupSchedule.hpp"
#include "core/policy/EmptyBackupCheck.hpp"
#include "core/policy/FirstRunSuggestions.hpp"
#include "core/policy/LaunchAtLoginState.hpp"
#include "core/policy/ReviewPrompt.hpp"
#include "core/policy/VerificationSchedule.hpp"
#include "core/util/Bundle.hpp"
#include "core/util/Clock.hpp"
#include "core/wording/DiagnosticReport.hpp"
#include "engine/BackupCoordinator.hpp"
#include "helper-protocol/SnapshotHelperClient.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "storage/FolderAccess.hpp"
#include "storage/RememberedBackups.hpp"
#include "storage/SecretStore.hpp"
#include "transfer/PairedComputer.hpp"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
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
    using OptionalText = std::optional<std::string>;
    using OptionalDate = std::optional<Date>;
    using TextSet = std::set<std::string>;
    using Texts = std::vector<std::string>;

    // The settings key of the identity under which this machine writes into repositories.
    static constexpr std::string_view deviceIDKey = "tandrel.deviceID";
    // Builds the model step by step; construction cannot fail. `remembered`, `secrets`
    // and the environment's stores must outlive the model.
    ProtectionModel(RememberedBackups& remembered, SecretStore& secrets,
                    ModelEnvironment environment, QObject* parent = nullptr);
    ~ProtectionModel() override;
    // For a program that is ending: no backup, estimate or check starts from here on,
    // what runs is asked to stop (an update of the copies between two packs, so that
    // a start meanwhile finds the copies free), and a keyring asked to unlock is given
    // up on. Returns at once; the waits for what is still running are left to the
    // model's going.
    void endStarting();

    // ---- Tracked fields, in declaration order ----
    TANDREL_ALWAYS_TRACKED(std::optional<StorageFootprint>, footprint, setFootprint, std::nullopt)
    TANDREL_TRACKED(std::string, repositoryPath, setRepositoryPath, {})
    TANDREL_TRACKED(std::string, recoveryKey, setRecoveryKey, {})  // a secret: never logged
    TANDREL_TRACKED(std::string, sourceFolder, setSourceFolder, {})
    TANDREL_TRACKED(SourceSelection, sources, setSources, {})
    TANDREL_TRACKED(OptionalText, sourceRefusal, setSourceRefusal, std::nullopt)
    // What the last folder added changed besides joining: the folders it took the place of.
    TANDREL_TRACKED(OptionalText, sourceNote, setSourceNote, std::nullopt)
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
    TANDREL_TRACKED(bool, rollbackSuspected, setRollbackSuspected, false)
    // The open backup's folder belongs to another account and this one cannot write in
    // it: the backup can be looked at but not backed up to from here.
    TANDREL_TRACKED(bool, locationOfAnotherAccount, setLocationOfAnotherAccount, false)
    TANDREL_TRACKED(OptionalText, lastBackupSummary, setLastBackupSummary, std::nullopt)
    TANDREL_TRACKED(OptionalText, keyWantedFor, setKeyWantedFor, std::nullopt)
    // Whether the backup whose key is wanted was made with a passphrase; nothing when its
    // folder could not tell. Set before keyWantedFor.
    TANDREL_TRACKED(std::optional<bool>, keyWantedHasPassphrase, setKeyWantedHasPassphrase,
                    std::nullopt)
    // Why the key is asked for when the keyring's own did not open the backup; nothing
    // when the keyring simply holds none. Set before keyWantedFor.
    TANDREL_TRACKED(OptionalText, keyWantedReason, setKeyWantedReason, std::nullopt)
    // Why the backup left open at the last quit is not open again, and what to do;
    // nothing once it is open (or when nothing was waiting).
    TANDREL_TRACKED(OptionalText, reopenProblem, setReopenProblem, std::nullopt)
public:
    RememberedBackups& remembered;
    SecretStore& secrets;
    TANDREL_TRACKED(bool, rememberKey, setRememberKey, true)
    // Why the keyring did not keep the key of the backup just made; nothing once kept.
    TANDREL_TRACKED(OptionalText, keyNotKept, setKeyNotKept, std::nullopt)
    // What forgotten backups left in the keyring because it is locked or does not answer,
    // and that it goes once it can; nothing once all of it is gone.
    TANDREL_TRACKED(OptionalText, forgottenKeysWaiting, setForgottenKeysWaiting, std::nullopt)
public:
    AppLock& appLock() { return *appLock_; }
    Updater& updater() { return *updater_; }
    CancellableWork& work() { return *work_; }
    TANDREL_TRACKED(bool, shouldAskForReview, setShouldAskForReview, false)
    TANDREL_TRACKED(LaunchAtLoginState, launchAtLogin, setLaunchAtLogin, LaunchAtLoginState::off())
    TANDREL_TRACKED(AppLocation, appLocation, setAppLocation, AppLocation::installed)
public:
    // The open backup's schedule and the hours it keeps to.
    Timing& timing() { return *timing_; }
    const Timing& timing() const { return *timing_; }
    TANDREL_TRACKED(Date, tick, setTick, Date())
public:
    Locations& locations() { return *locations_; }
    const Locations& locations() const { return *locations_; }
    LeftOut& leftOut() { return *leftOut_; }
    TANDREL_TRACKED(OptionalText, remoteCopiesWaiting, setRemoteCopiesWaiting, std::nullopt)
    TANDREL_TRACKED(OptionalText, leftOutRefusal, setLeftOutRefusal, std::nullopt)
    TANDREL_TRACKED(OptionalText, leftOutNote, setLeftOutNote, std::nullopt)
public:
    PhoneReceiving& phones() { return *phones_; }
    // The identity under which this machine writes into a repository; the same in
    // every run (kept in the settings under deviceIDKey).
    const DeviceID& device() const { return device_.get(); }
    // The files in the newest backup this computer made that the backup still holds;
    // nothing when it holds none (never made, or all removed since), as no count is known.
    std::optional<std::uint64_t> filesInNewestBackup() const;
    TANDREL_TRACKED(bool, protectsWholeComputer, setProtectsWholeComputer, false)
    TANDREL_TRACKED(WholeComputer::Access, wholeComputerAccess, setWholeComputerAccess,
                    WholeComputer::Access::granted)
public:
    SnapshotHelperClient& snapshotHelper() { return *snapshotHelper_; }
    TANDREL_TRACKED(SnapshotHelperClient::Standing, snapshotHelperStanding,
                    setSnapshotHelperStanding, SnapshotHelperClient::Standing::notInstalled)
    TANDREL_TRACKED(OptionalText, snapshotNote, setSnapshotNote, std::nullopt)
    TANDREL_ALWAYS_TRACKED(OpenTarget, openTarget, setOpenTarget, OpenTarget::folder())
    TANDREL_TRACKED(std::string, chosenPassphrase, setChosenPassphrase,
                    {})  // a secret: never logged
    TANDREL_TRACKED(OptionalText, spaceWarning, setSpaceWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, anomalyWarning, setAnomalyWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, emptySourceWarning, setEmptySourceWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, driveWarning, setDriveWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, unstableWarning, setUnstableWarning, std::nullopt)
    // The files the last backup could not read, named with why; the backup was made.
    TANDREL_TRACKED(OptionalText, unreadableNote, setUnreadableNote, std::nullopt)
    TANDREL_TRACKED(OptionalText, lockWarning, setLockWarning, std::nullopt)
    // The last claim of the writer lock was refused for a cause that no other writer's
    // finishing ends (no folder to keep this computer's own processes apart, a note that
    // could not be left or a view that could not be read afresh): backups are not
    // working until a claim is granted, whatever the schedule says of the last success.
    TANDREL_TRACKED(bool, writingRefused, setWritingRefused, false)
    // The backup's own location did not answer at the last check or backup: why.
    TANDREL_TRACKED(OptionalText, unreachableWarning, setUnreachableWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, powerWarning, setPowerWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, windowWarning, setWindowWarning, std::nullopt)
    TANDREL_TRACKED(OptionalText, firstBackupEstimate, setFirstBackupEstimate, std::nullopt)
    TANDREL_TRACKED(bool, alreadyMentionedCopyBehind, setAlreadyMentionedCopyBehind, false)
    TANDREL_TRACKED(OptionalText, copyBehindNote, setCopyBehindNote, std::nullopt)
    TANDREL_TRACKED(OptionalText, appLockProblem, setAppLockProblem, std::nullopt)

public:
    // ---- Per-backup settings records (keys end in the open backup's repository ID) ----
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
    // "This whole computer" for the system data volume, otherwise the last path component.
    static std::string sourceName(std::string_view path);

    // ---- Backing up (BackupRun.cpp, WriteClaiming.cpp, BackupSources.cpp) ----
    // The user's "Back Up Now": clears the scheduler's notes and starts a run in the
    // cancellable work, unless a run of the open backup is under way, not being stopped
    // and not yet past reading what it backs up, which is then the one asked for;
    // otherwise a running one is stopped without waiting for it, and the new one runs
    // once it has ended. Returns at once.
    void startBackup();
    // As startBackup, letting the next run record a source that looks empty.
    void backUpAnyway();
    // Starts a run in the cancellable work at the priority, stopping a running one
    // without waiting for it; the scheduler's start, or with `askedByPerson` a start of
    // what the person asked for. Returns at once.
    void startBackupRun(CancellableWork::Priority priority, bool askedByPerson = false);
    // One run to its end; call it on a worker thread (the cancellable work's). Runs
    // take turns in the order they were started: each waits for the previous run's
    // end, the lock's release included, before it starts.
    void backUp(std::stop_token stop = {});
    // The line about one successful run, from its statistics and measured duration.
    static std::string describe(const SnapshotStats& stats, double seconds,
                                std::span<const UnreadableFiles::Item> unreadable = {});

    // Takes an unlocked repository as the open backup: its summary, schedule and
    // sources. Blocks on the repository; the opening of a backup calls it.
    void useRepository(std::shared_ptr<Repository> repository, std::string path);
    // The open repository, nothing when none is open.
    const std::shared_ptr<Repository>& repository() const { return repository_; }

    // Sets firstBackupEstimate for the open backup: none once it has a backup, else the
    // time its first one will take, worked out away from this thread (the chosen
    // folders are walked). Called when a backup has been opened; returns at once.
    void estimateFirstBackup();
    // The answer to the unusual-change warning: empties anomalyWarning at once, then
    // clears the repository's active anomaly holds away from this thread; a failure
    // brings the warning back with the reason. Returns at once.
    void acknowledgeAnomaly();
    // Whether an acknowledgement or an estimate is still at work.
    bool isAcknowledging() const { return acknowledging_->hasTask(); }
    bool isEstimating() const { return estimating_->hasTask(); }

    // The folders and the whole-computer switch of the open backup, kept per backup.
    // The whole computer, the chosen folders, or, while no choice of folders is stored
    // for the backup, the folder it was made for. Folders the person removed, down to
    // the last, leave nothing: never the folder it was made for behind their back.
    bool backsUpSomething() const;
    void loadSources();
    // A folder joins under `label` when given and free, else under its own name.
    void addSource(const std::string& path, const std::string& label = {});
    void removeSource(const std::string& path);
    void setWholeComputer(bool on);
    bool acceptEmptySourceNextTime() const { return acceptEmptySourceNextTime_; }

    // ---- First run (FirstRunChoices.cpp) ----
    // The suggestions that exist on this computer, in their order, the phone-backup
    // folder last when phone backups were found.
    std::vector<FirstRunSuggestions::Suggestion> availableSuggestions() const;
    // Ticks or unticks a suggestion (by its relative path).
    void toggleSuggestion(const FirstRunSuggestions::Suggestion& suggestion);
    // Adds the folders of every ticked available suggestion, in order, storing the
    // selection after each one; the last refusal met stays unless a later folder went in.
    // A ticked folder inside another ticked one is not added again; an unticked one
    // inside a ticked one is left out.
    void applySuggestions();
    // Whether a chosen folder is a photo library or holds one at its top level.
    bool protectsPhotoLibrary() const;
    // Remembers that the onboarding was seen, hides it and starts the update checks.
    void finishOnboarding();

    // What the runs reach outside the model; replaced by tests before a run.
    BackupServices& backupServices() { return services_; }
    // Whether this model holds a writer lock now, and how many heartbeats it sent.
    bool holdsWriteClaim() const { return claim_ != nullptr; }
    // Whether the open backup's last run did not start because another writer held its
    // lock: the tray says what it waits for instead of "protected", and the scheduling
    // loop tries it again until a later claim finds the backup free, as its note promises.
    bool backupWaitsForLock() const {
        return waitingForLock_ && *waitingForLock_ == summary_.repositoryID;
    }
    // Whether that run is one the person asked for (Back Up Now), which starts as soon as
    // the lock is free; a scheduled one stays the schedule's, within its hours and power.
    bool personWaitsForLock() const { return backupWaitsForLock() && waitingAsked_; }
    // Ends the wait when nothing is left that would start the backup: its lock sentence,
    // which promises that start, goes with it.
    void stopWaitingForLock();
    std::uint64_t heartbeatsSent() const { return heartbeatsSent_; }

    // ---- Creating, opening and remembering backups (CreateBackup.cpp, OpenBackup.cpp,
    // RememberedReopen.cpp). The operations return at once and do their work on a
    // thread of their own; the outcome is the phase they leave. ----
    // A new, empty backup at `path` with its recovery key (and, with a chosen
    // passphrase, a passphrase key file); then shows the key. Does not open it.
    void createBackup(const std::string& path, const std::string& protecting);
    // Opens the backup of openTarget with the recovery key or passphrase typed.
    void open();
    // Keeps the recovery key of the backup just made in the keyring when rememberKey is
    // on. Where the keyring does not keep it, turns rememberKey off, says why in
    // keyNotKept and returns false.
    bool keepRecoveryKey(const NewBackup& made);
    // Reads the open backup's summary again; blocks on the repository and throws what
    // it throws, leaving the summary as it was. Nothing without an open backup.
    void refresh();
    // While the open backup rests (open, no run of this computer's under way): reads its
    // stored head off this thread, and when another computer wrote a new one since the
    // summary was read, looks at each copy against it there (that computer may have
    // updated them too), then reads the summary again there and shows it. Costs one
    // small read when nothing changed; one follow at a time; a summary this computer's
    // own work read meanwhile is never replaced. A copy found behind then may be one that
    // computer is still bringing up to date under its lock: once the lock is gone, the
    // copies are looked at once more (one more small read a pass until then).
    void followStoredHead();
    // Whether the open form may open: a key text, and a folder for the folder target.
    bool canOpen() const;
    // Reopens a remembered backup with the key kept for it, or asks for the key. Returns
    // at once: the keyring is read off this thread, first without a prompt and within
    // seconds, and a locked one is then asked to unlock; a keyring that stays locked or
    // does not answer is said so where the key is asked for.
    void openRemembered(const RememberedBackup& backup);
    // The person leaves the form that asks for a remembered backup's key, back to the list:
    // the keyring's unlock window the row's Open brought up is given up, and the key typed
    // there is dropped. The remembered backup and what the keyring keeps stay as they were.
    void leaveKeyForm();
    // At the program's start: reopens the backup opened last, so that its schedule runs
    // without anyone opening the window; where that one cannot be opened, the next
    // remembered one, and so on. Each that cannot be opened has its own problem sentence
    // and one notification saying why and what to do, and waits to be retried;
    // reopenProblem is the newest one's, for the tray. Entries of the list that could
    // not be read are named in one notification.
    void reopenAtStart();
    // Tries the waiting backups again, newest first, once that can work: a folder is
    // back, or the keyring holds a key for one. Left alone once the person opened,
    // typed or chose anything else in the meantime.
    void retryReopen();
    // While the backup cannot be reached, looks for it again off this thread and clears
    // unreachableWarning once it answers; the scheduling loop calls it each pass.
    void lookForBackupAgain();
    bool waitingToReopen() const { return !waitingToReopen_.empty(); }
    // Whether `backup` is one of those waiting to be reopened.
    bool waitingToReopen(const RememberedBackup& backup) const;
    // What the last try to reopen `backup` since the start met; nothing once it opened.
    std::optional<std::string> reopenProblem(const RememberedBackup& backup) const;
    // Whether the person is choosing or typing something in the window's setup screens
    // (a form, a sheet, a confirmation); the window tells. Background work never replaces
    // what the window shows meanwhile.
    void setChoosingInWindow(bool choosing) { choosingInWindow_ = choosing; }
    // Whether the last try to open a remembered backup in a bucket or on a server met a
    // refusal of the login kept for it.
    bool loginRefused(const RememberedBackup& backup) const;
    // Tries a remembered backup on its server with a login typed in place of the kept
    // one (user name and password, or access key ID and secret access key) and the key
    // the keyring keeps. Only once it opens with it does the new login replace the old
    // one in the keyring; where the keyring gives no key, the open form asks for it with
    // the new login chosen. `done` gets nothing then, or the sentence that says why the
    // login was not taken, the old one kept.
    void giveNewLogin(const RememberedBackup& backup, const std::string& user,
                      const std::string& secret,
                      std::function<void(std::optional<std::string>)> done);
    // Removes a remembered backup from the list, with its login and, with its last entry,
    // its key and its copies' logins; what the keyring does not let go of now stays owed
    // (removeForgottenKeys). One that was waiting to be opened again waits no longer.
    void forgetRemembered(const RememberedBackup& backup);
    // Removes the settings kept for the backup (sources, schedule, checks, copies).
    void forgetSettings(const std::string& repositoryID);
    // Removes from the keyring what Forget left owed there (ForgottenKeys), off this
    // thread, after the keyring's writes asked before, and without bringing up the
    // keyring's unlock window; forgottenKeysWaiting then says what stays and why. Called
    // at the start and at each pass of the schedule; returns at once.
    void removeForgottenKeys();
    // Points a remembered backup at `folder` once it holds that same backup, and
    // reopens it; otherwise the sentence that refuses the folder.
    std::optional<std::string> relocate(const RememberedBackup& backup, const std::string& folder);
    // How a remembered backup's schedule stands at the place its schedule is of: the
    // place it was stored at, or, in a record kept before the place was, the place opened
    // last; nothing without a readable record, and nothing for another place of the same
    // backup (its row says what is known of that place instead).
    std::optional<BackupSchedule::Standing> standing(const RememberedBackup& backup,
                                                     Date date) const;
    // Where the open backup is: its folder, standardized, or its bucket's or server's
    // name; empty while none is open.
    const std::string& openPlace() const { return openPlace_; }
    // Whether openPlace() names a bucket or a server rather than a folder.
    bool openOnServer() const { return openOnServer_; }
    // A remembered entry's place named as openPlace() names it.
    static std::string placeName(const RememberedBackup& backup);
    // The folders reached through the last reopened entry's bookmarks.
    const std::vector<std::unique_ptr<ScopedFolder>>& openFolders() const { return openFolders_; }
    // Refreshes the footprint of the open backup; blocks on the repository. A newer
    // measurement started meanwhile stands over it.
    void measureFootprint();

    // ---- The recovery-key reminder and the key files ----
    Keys& keys() { return *keysConcern_; }

    // What creating and opening reach outside the model; replaced by tests.
    OpenServices& openServices() { return openServices_; }
    // How many of those operations, and of the keyring's writes, have not ended yet.
    std::size_t errandsRunning() const { return errands_.running() + keyringWrites_.pending(); }

    // ---- Verification, self-repair, retention and pruning ----
    Maintenance& maintenance() { return *maintenance_; }

    // ---- Restoring into a fresh folder ----
    Restoring& restoring() { return *restoring_; }

    // ---- Browsing, previewing, comparing and searching ----
    Looking& looking() { return *looking_; }

    // ---- Copies and pairing (CopyActions.cpp). The add, check and update actions take
    // the open repository and its keys once, and return at once; the outcome is in the
    // locations' list, lastMessage and lastFailed. Nothing without an open backup. The
    // sheets' adds call `finished` on this thread once that outcome is there. ----
    void addLocation(const std::string& path);
    void addComputer(const PairedComputer& mac, std::span<const std::uint8_t> secret,
                     std::function<void()> finished = {});
    void addWebDAV(const WebDAVDestination::Configuration& configuration,
                   const std::string& username, const std::string& password,
                   std::function<void()> finished = {});
    void addObjectStore(const S3Destination::Configuration& configuration,
                        const S3Credentials& credentials, std::function<void()> finished = {});
    void checkLocations();
    // Reads every copy whole and has the next update copy again what was found damaged
    // or missing there; copies on other computers and in storage services only when
    // `includingRemote`. `finished` runs on this thread once it has ended.
    void verifyCopies(bool includingRemote, std::function<void()> finished = {});
    // Remote locations are left alone when `includingRemote` is false.
    void updateLocations(bool includingRemote);
    // Folder copies last found out of reach are looked at again, and updated once back.
    void catchUpReturnedCopies();
    // The two ways on from a main location older than the copy at `from` (put back to an
    // earlier state of itself), or from one missing snapshot records that copy holds: the
    // copy's backups and records brought back into the main location, or what only the
    // copy holds let go by the person's choice. Either then reads the backup again and
    // brings the copies in step; the outcome is in the locations' lastMessage. Return
    // at once; nothing without an open backup.
    void bringBackFrom(const Locations::Location& from);
    void letGoWhatOnlyCopyHolds(const Locations::Location& from);
    // A new pairing code at the model's tick, while receiving is on.
    void pairDevice();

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
    void sourceNoteChanged();
    void suggestedChanged();
    void showingOnboardingChanged();
    void showingDiagnosticsChanged();
    void lastCrashChanged();
    void phoneBackupsChanged();
    void phoneBackupFolderChanged();
    void phaseChanged();
    void summaryChanged();
    void rollbackSuspectedChanged();
    void locationOfAnotherAccountChanged();
    void lastBackupSummaryChanged();
    void keyWantedForChanged();
    void keyWantedHasPassphraseChanged();
    void keyWantedReasonChanged();
    void reopenProblemChanged();
    void rememberKeyChanged();
    void keyNotKeptChanged();
    void forgottenKeysWaitingChanged();
    void shouldAskForReviewChanged();
    void launchAtLoginChanged();
    void appLocationChanged();
    void tickChanged();
    void remoteCopiesWaitingChanged();
    void leftOutRefusalChanged();
    void leftOutNoteChanged();
    void protectsWholeComputerChanged();
    void wholeComputerAccessChanged();
    void snapshotHelperStandingChanged();
    void snapshotNoteChanged();
    void openTargetChanged();
    void chosenPassphraseChanged();
    void spaceWarningChanged();
    void anomalyWarningChanged();
    void emptySourceWarningChanged();
    void driveWarningChanged();
    void unstableWarningChanged();
    void unreadableNoteChanged();
    void lockWarningChanged();
    void writingRefusedChanged();
    void waitingForLockChanged();
    void unreachableWarningChanged();
    void powerWarningChanged();
    void windowWarningChanged();
    void firstBackupEstimateChanged();
    void alreadyMentionedCopyBehindChanged();
    void copyBehindNoteChanged();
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
    // The first-backup estimate's walk and the anomaly acknowledgement, off this thread.
    std::unique_ptr<CancellableWork> estimating_;
    std::unique_ptr<CancellableWork> acknowledging_;
    std::unique_ptr<Locations> locations_;
    std::unique_ptr<LeftOut> leftOut_;
    std::unique_ptr<qtplatform::NetworkWatcher> network_;
    std::unique_ptr<PhoneReceiving> phones_;
    DeviceIdentity::Lazy device_;
    std::unique_ptr<SnapshotHelperClient> snapshotHelper_;
    // The key reminder and key files (keys_ below are the open backup's own keys).
    std::unique_ptr<Keys> keysConcern_;
    std::unique_ptr<Maintenance> maintenance_;
    std::unique_ptr<Timing> timing_;

    // Bookkeeping that no view reads; the operations on backups use it.
    std::shared_ptr<Repository> repository_;
    std::shared_ptr<RepositoryKeys> keys_;
    std::vector<std::unique_ptr<ScopedFolder>> openFolders_;
    std::string openPlace_;
    bool openOnServer_ = false;
    // The remembered entry of backup `id` whose schedule `stored` is; nothing when no
    // remembered entry is at its place.
    std::optional<RememberedBackup> scheduledPlace(const std::string& id,
                                                   const StoredSchedule& stored) const;
    // The newest backup this computer made that the open backup's summary holds; nothing
    // when it holds none. Another computer's backups say nothing of this computer's files.
    std::optional<Date> newestBackup() const;
    const SnapshotRow* newestOwnBackup() const;
    // The newest backup known at the place of `id` its schedule is of, when another place
    // of it is opened now (`place`, named as openPlace() names it): its schedule was that
    // place's until now.
    void noteLastBackupOfPreviousPlace(const std::string& id, const std::string& place,
                                       bool onServer);
    // The other remembered places of the open backup, with the newest backup known at each.
    std::vector<RememberedBackup> otherPlacesKnown_;
    // A place of the open backup that an update or a look found holding everything the
    // backup holds has its newest backup now: kept with its remembered entry, so its row
    // never says less than it holds.
    void noteCopiesInStep();
    // The copies that read current at the last change of the list: only a copy that
    // became current since can bring a place in step, so the list's other changes (a
    // check's progress, a state read again) do not look.
    std::vector<UUID> currentCopies_;
    void copiesChanged();
    bool alreadyMentionedSilence_ = false;
    bool acceptEmptySourceNextTime_ = false;

    // Backing up: its outside services, the lock held with its heartbeat, and the
    // queue that keeps one run at a time.
    struct RunInputs;
    struct HeldClaim;
    std::string deviceName() const;
    // Runs `change` on the open backup on a worker; once it changed the main location,
    // reads the backup again and updates the copies. While it runs, the locations name it
    // with `working` for the copy `from`, and no second change starts. Its sentence, or
    // the failure's, becomes the locations' last message.
    void changeFromCopy(const Locations::Location& from, std::string working,
                        std::function<std::string(Repository&)> change);
    std::optional<RunInputs> runInputs();
    std::int64_t estimatedSize(const RunInputs& inputs, std::stop_token stop = {}) const;
    bool claimWriting(RunInputs& inputs);
    void startHeartbeat(std::shared_ptr<class WriteClaim> claim);
    void releaseWriting(const std::shared_ptr<class WriteClaim>& claim);
    bool stillOpen(const RunInputs& inputs) const;
    void changeSchedule(const RunInputs& inputs,
                        const std::function<void(BackupSchedule&)>& change);
    void saveSources();
    // A choice of folders is stored for the open backup (an empty one too).
    bool sourcesStored_ = false;
    void runClaimed(RunInputs& inputs, std::stop_token stop);
    void finishSucceeded(RunInputs& inputs, const BackupCoordinator::Result& result, Date started);
    void finishRefused(RunInputs& inputs, const EmptyBackupCheck::Verdict& verdict,
                       const std::string& name);
    void finishFailed(RunInputs& inputs, const std::exception_ptr& error);
    std::optional<BackupSchedule> storedSchedule(const std::string& repositoryID) const;
    void storeSchedule(const std::string& repositoryID, const BackupSchedule& schedule);
    Summary readSummary(Repository& repository, const std::string& path) const;
    // The names History shows of what each backup could not read. A backup never
    // changes, so each is searched for once, not at every reading of the summary.
    std::vector<std::string> unreadableNamesOf(Repository& repository, const SnapshotID& id) const;
    mutable std::mutex unreadableNamesMutex_;
    mutable std::unordered_map<SnapshotID, std::vector<std::string>> unreadableNames_;
    void takeSummary(Summary summary);
    // The summary of a backup just opened, with its schedule settled on what this folder
    // holds (ScheduleAtOpening) and the tick renewed, so "Last backup" is true at once.
    // `scheduleKeptHere`: the schedule loaded was kept with the place now open.
    void takeOpenedSummary(Summary summary, bool scheduleKeptHere);
    // What the newest backup in the summary could not read, said from what that backup
    // recorded: how many, and the first few by the path the person knows.
    std::optional<std::string> unreadableInNewest() const;
    BackupServices services_;
    std::unique_ptr<HeldClaim> claim_;
    std::uint64_t heartbeatsSent_ = 0;
    // The backup whose run waits for another writer's lock to be freed: set by a claim
    // refused for that reason, cleared by any other outcome of a claim and by an opening.
    std::optional<std::string> waitingForLock_;
    bool waitingAsked_ = false;
    void setWaitingForLock(std::optional<std::string> repositoryID);
    // Runs take turns in the order they were started (a plain mutex would let a later
    // run overtake a stopped one that had not begun yet).
    std::uint64_t takeTurn();
    void runInTurn(std::uint64_t turn, std::stop_token stop);
    std::mutex runQueue_;
    std::condition_variable runTurn_;
    std::uint64_t nextTurn_ = 0;
    std::uint64_t servingTurn_ = 0;
    // The last run startBackupRun started: its task in the cancellable work, its turn,
    // the backup open then, and whether it has read what its version holds (a press
    // after that asks for a version of its own).
    struct RunUnderWay {
        std::uint64_t task = 0;
        std::uint64_t turn = 0;
        std::string repositoryID;
        bool read = false;
        // A press of Back Up Now started it, or joined it as it started.
        bool askedByPerson = false;
    };
    std::optional<RunUnderWay> runUnderWay_;
    // Whether that run is under way for the open backup, is not being stopped and has
    // not yet read what it backs up.
    bool backupUnderWay() const;
    // On the model's thread: the run of `inputs` has read what it backs up, or never will.
    void runHasRead(const RunInputs& inputs);
    // Creating and opening: their outside services, one opening at a time, and the
    // selection ticked when the last backup was made, kept for its first opening.
    struct Unlocking;
    // `ended` runs on this thread once the opening has ended, whatever its outcome. A key
    // from the keyring that does not open the backup asks for the key of `name` instead.
    void openNow(bool fromKeyring, std::function<void()> ended = {}, std::string name = {});
    // What an opening reads, and why one failed: its sentence, or a key that does not
    // open the backup (with whether a passphrase still does).
    struct OpenRequest {
        OpenTarget target;
        std::string path;
        std::string typed;
    };
    struct OpenRefusal {
        std::string sentence;
        bool wrongKey = false;
        std::optional<bool> opensWithPassphrase;
        bool unreachable = false;   // a bucket or server that did not answer now
        bool loginRefused = false;  // a bucket or server that refused the login
    };
    // Reads the backup off this thread and hands the outcome to `opened` or `refused` on
    // this thread; changes nothing of the model by itself.
    void attemptOpening(OpenRequest request, std::function<void(Unlocking&)> opened,
                        std::function<void(const OpenRefusal&)> refused);
    // Whether the newest waiting backup can be tried again now; its problem sentence
    // otherwise. The others are tried after it.
    void reopenWaiting();
    // A retry of the waiting backups from `from` on, one after another until one opens,
    // that leaves the window as it is unless it opens a backup while the window is
    // still left as the last try left it.
    void retryInBackground(std::size_t from = 0);
    // Goes on with the waiting backup after `backup`, unless one is open or opening.
    void retryAfter(const RememberedBackup& backup);
    // What the keyring holds for a waiting backup, and for one on a server the server
    // with its login; read off this thread, then handed to `then` on this one while the
    // backup still waits and nothing is open.
    struct KeyAndPlace {
        SecretStore::Reading key;
        std::optional<ServerBackups::Reached> place;
    };
    void readKeyThen(const RememberedBackup& backup, std::function<void(KeyAndPlace)> then);
    // What the keyring holds for a remembered backup, read on the calling worker thread:
    // without a prompt, and for one on a server with its login where the keyring
    // answered. `askedByPerson`: a keyring holding nothing for a server's backup still
    // gives its login, so that the form asks for the key with the server chosen.
    KeyAndPlace readKeyAndPlace(const RememberedBackup& backup, bool askedByPerson) const;
    // Opens a remembered backup with what was read for it, or asks for its key, saying
    // why the keyring gave none; `ended` runs on this thread once that has ended.
    void openRemembered(const RememberedBackup& backup, KeyAndPlace found,
                        std::function<void()> ended);
    // The row's Open under way (its keyring read), so that an older one's reading that
    // comes back late is dropped; and the backup whose keyring gave no key for it then,
    // so that opening it with the typed key leaves the keyring as it is.
    std::uint64_t rowOpenings_ = 0;
    // The remembered backups on a server whose last try met a refused login, by their
    // waiting key; and whether the last opening's refusal was one.
    std::set<std::string> loginRefused_;
    bool lastRefusedLogin_ = false;
    void tryNewLogin(const RememberedBackup& backup, OpenTarget target,
                     const SecretStore::Reading& key,
                     std::function<void(std::optional<std::string>)> done);
    std::optional<std::string>
        keyringUnreadFor_;  // Tries the one backup with `key` off this thread.
    void tryInBackground(const RememberedBackup& backup, OpenRequest request,
                         const std::string& key);
    // The waiting backups' own records: what each last try met, and the key that did
    // not open one (not tried again until the keyring holds another).
    static std::string waitingKey(const RememberedBackup& backup);
    void stopWaiting();
    // Whether the open form is as the waiting backup's last try left it; and the window
    // too, with nothing being chosen in it.
    bool formLeftToReopen() const;
    bool windowLeftToReopen() const;
    void tellReopenProblem(const RememberedBackup& backup, std::string sentence);
    void clearReopenProblem(const RememberedBackup& backup);
    void showNewestReopenProblem();
    // Posts the problems told while the last notice's gathering time ran: the one as it
    // is, several in one notice. While a pass over the waiting backups is under way, the
    // gathering goes on until it ends.
    void postGatheredProblems();
    QTimer* noticeGathering_ = nullptr;
    std::vector<std::string> gatheredProblems_;
    std::vector<RememberedBackup> waitingToReopen_;  // newest first
    std::map<std::string, std::string> reopenProblems_;
    std::map<std::string, std::string> refusedKeys_;
    bool retrying_ = false;  // a retry in the background is under way
    bool choosingInWindow_ = false;
    // What the open form holds; as the waiting backup's last try left it, unless the
    // person has taken over.
    struct ReopenForm {
        std::string repositoryPath;
        std::string sourceFolder;
        OptionalText keyWantedFor;
        friend bool operator==(const ReopenForm&, const ReopenForm&) = default;
    };
    ReopenForm reopenForm() const;
    ReopenForm reopenLeftForm_;
    void takeOpened(Unlocking& opened, bool fromKeyring);
    // `server`: the bucket or server it was opened from; none for a folder.
    void rememberThisBackup(const std::optional<RecoveryKey>& key, const OpenTarget* server);
    // Backups in a bucket or on a server (ServerBackups.cpp).
    void rememberOnServer(const OpenTarget& server);
    void openRememberedOnServer(const RememberedBackup& backup, KeyAndPlace found,
                                std::function<void()> ended);
    OpenServices openServices_;
    std::mutex openQueue_;
    bool lookingForBackup_ = false;  // lookForBackupAgain's look is under way
    bool followingHead_ = false;     // followStoredHead's reading is under way
    // Counts the footprint's measurements, so that one started before a later summary
    // never replaces what that later one measured.
    std::uint64_t footprintTurn_ = 0;
    // The backup whose copies a follow found behind while another computer may still be
    // updating them; read and written only by followStoredHead's one errand at a time.
    const Repository* copiesAwaitWriter_ = nullptr;
    std::optional<std::pair<std::string, SourceSelection>> createdWith_;
    // Made before the errands and the gate they use, so that they outlive their jobs.
    std::unique_ptr<Restoring> restoring_;
    std::unique_ptr<Looking> looking_;
    // The concerns' own objects run their work among these errands and hand its outcome
    // back through this gate.
    friend class Keys;
    friend class Maintenance;
    friend class Timing;
    // Where the keyring's writes hand what they found to this thread, while the model
    // lives: they outlast the gate, so they never call through it.
    struct WriteReports {
        std::mutex mutex;
        bool open = true;
        // A removal pass is queued and has not begun: another one would find nothing new.
        std::atomic<bool> removalQueued{false};
    };
    WriteReports writeReports_;
    void queueForgottenKeyRemoval(std::vector<ForgottenKeys::Removal> alsoThese);
    // The keyring's writes, in the order asked; they reach nothing of the model but what
    // is declared above them.
    KeyringWrites keyringWrites_;
    // The row's Open that asks a locked keyring to unlock: asked to stop once the backup
    // opens, another Open is chosen or the model goes.
    std::stop_source unlocking_;
    // Before the gate: joined after the gate is closed, so no job waits on this thread.
    Errands errands_;
    // Last: closed first when the model goes, so that no worker waits on it.
    GuiGate gate_;
};

}  // namespace tandrel::model
