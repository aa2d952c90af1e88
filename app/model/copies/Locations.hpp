#pragma once
// The places that hold the open backup: the primary, where backups are written, and
// the further copies on another folder or drive, in object storage, on a WebDAV server
// or on another computer. The list, with what the last check or update found at each
// place, is kept per backup in the settings (never a secret: those stay in the secret
// store), checked and brought up to date on request and after each backup, with the
// removable drives that take turns holding a copy.
//
// Lives on the model's thread. Adding, checking and updating return at once: their
// reaching, reading and copying run on a thread of their own, and every result is
// handed back to this thread, where it is applied only to the list it was started for
// (the same repository, the location found again by its id).

#include "app/model/central/Errands.hpp"
#include "app/model/central/GuiGate.hpp"
#include "app/model/central/TrackedField.hpp"
#include "app/model/copies/UpdateTotals.hpp"
#include "core/model/ObjectLock.hpp"
#include "core/policy/DriveRotation.hpp"
#include "core/util/Clock.hpp"
#include "core/util/Date.hpp"
#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/uuid/UUID.hpp"
#include "repository/replicate/DestinationStatus.hpp"
#include "storage/Destination.hpp"
#include "storage/SecretStore.hpp"
#include "storage/VolumeIdentity.hpp"
#include "transfer/PairedComputer.hpp"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {
class Repository;
class RepositoryKeys;
struct ReplicationReport;
class S3Transport;
class ServiceDiscovery;
class TransferClient;
}  // namespace tandrel

namespace tandrel::model {

class Locations final : public QObject {
    Q_OBJECT
public:
    struct Location {
        // What is known of the copy there, with the sentence shown for it.
        class State {
        public:
            enum class Kind {
                behind,
                notReachable,
                failed,
                primary,
                current,
                unknown,
                empty,
                foreign,
                // The main location is older than this copy: put back to an earlier state
                // of itself, it lacks backups the copy holds (`snapshots`) or its head is
                // behind the copy's. Never written until the person chooses a way on.
                primaryOlder
            };
            static State behind(std::int64_t snapshots, std::int64_t bytesPending) {
                State state(Kind::behind);
                state.snapshots_ = snapshots;
                state.bytesPending_ = bytesPending;
                return state;
            }
            static State notReachable(std::string why) { return State(Kind::notReachable, why); }
            static State failed(std::string what) { return State(Kind::failed, what); }
            static State primary() { return State(Kind::primary); }
            // The backup's own location where this account may not write: it is read
            // from, never written, and confirms nothing.
            static State primaryReadOnly();
            static State current() { return State(Kind::current); }
            static State unknown() { return State(Kind::unknown); }
            static State empty() { return State(Kind::empty); }
            static State foreign() { return State(Kind::foreign); }
            static State primaryOlder(std::int64_t heldOnlyHere) {
                State state(Kind::primaryOlder);
                state.snapshots_ = heldOnlyHere;
                return state;
            }

            Kind kind() const { return kind_; }
            std::int64_t snapshots() const { return snapshots_; }
            std::int64_t bytesPending() const { return bytesPending_; }
            const std::string& text() const { return text_; }
            // "3 backups behind, 2 KB to copy", "Current", the carried text, ...
            std::string sentence() const;
            // Holding everything, as a place this account writes to or a current copy.
            bool isSettled() const {
                return (kind_ == Kind::primary && text_.empty()) || kind_ == Kind::current;
            }
            // Whether an update writes into a location in this state.
            bool wantsWriting() const {
                return kind_ == Kind::behind || kind_ == Kind::unknown || kind_ == Kind::empty;
            }
            friend bool operator==(const State&, const State&) = default;

        private:
            explicit State(Kind kind, std::string text = {})
                : kind_(kind), text_(std::move(text)) {}
            Kind kind_;
            std::int64_t snapshots_ = 0;
            std::int64_t bytesPending_ = 0;
            std::string text_;
        };

        // A new one each time a location is built, loads included.
        UUID id = UUID::random();
        // A folder: its absolute path; another computer: its name; object storage and
        // WebDAV: the configuration's label. Never handed to file code for a remote one.
        std::string path;
        State state = State::unknown();
        std::optional<Date> lastSyncedAt;   // a copy into it last ended without error
        std::optional<Date> lastCurrentAt;  // last found holding everything; saved
        std::optional<Date> lastCheckedAt;  // a check or update last set the state; saved
        // The newest backup the main location named when this copy was last found holding
        // everything (its id; empty when it named none); saved. What the copy holds is
        // judged by it, never by dates another computer's clock wrote.
        std::optional<std::string> currentThrough;
        // An update last made its key files those of the main location, removals included.
        std::optional<Date> keysCopiedAt;
        std::optional<std::int64_t> snapshotsHeld;
        std::optional<std::string> cloudNote;  // inside a cloud-synchronised folder
        bool countsAsCopy = true;
        std::optional<double> measuredBytesPerSecond;
        std::optional<VolumeIdentity> volume;
        std::optional<ObjectLock> objectLock;
        std::optional<WebDAVDestination::Configuration> webdav;
        std::optional<PairedComputer> mac;
        std::optional<S3Destination::Configuration> objectStore;

        // A folder or drive of this computer at `path`, not yet checked.
        static Location folder(std::string path);

        std::string title() const;
        std::string subtitle() const;
        std::string sentence() const { return state.sentence(); }
        bool isRemote() const { return webdav || mac || objectStore; }
        bool isPrimary() const { return state.kind() == State::Kind::primary; }
        friend bool operator==(const Location&, const Location&) = default;
    };

    // A secret the location needs could not be read from the secret store: it is
    // missing or unusable, or the keyring is locked or does not answer.
    class LocationFailure : public std::exception {
    public:
        enum class Cause { noKeys, keyringLocked, keyringSilent };
        static LocationFailure noKeys(std::string label) {
            return LocationFailure(std::move(label), Cause::noKeys);
        }
        // Why a reading of the secret store gave no secret: a locked or silent keyring, or
        // none kept.
        static LocationFailure unread(std::string label, SecretStore::Reading::State state);
        const std::string& label() const { return label_; }
        Cause cause() const { return cause_; }
        // A locked or silent keyring still holds the secret: the copy is only away.
        bool mayPass() const { return cause_ != Cause::noKeys; }
        std::string description() const;
        const char* what() const noexcept override { return sentence_.c_str(); }

    private:
        LocationFailure(std::string label, Cause cause);
        std::string label_;
        Cause cause_;
        std::string sentence_;
    };

    // What the locations reach outside the model; each left empty means the real one.
    struct Services {
        // The volume holding a path.
        std::function<std::optional<VolumeIdentity>(const std::string&)> readVolume;
        std::function<std::vector<VolumeIdentity>()> mountedVolumes;
        // The transport of object storage and WebDAV.
        std::function<std::shared_ptr<S3Transport>()> transport;
        // How a copy on a server or in a bucket sends a request again after a failure of
        // the moment (a refused connection, a 503). Tests of a server that is down take
        // shorter waits than a person's network needs.
        RetryPolicy serverRetries;
        // Finds another computer and connects to it with the pairing secret.
        std::function<std::shared_ptr<Destination>(const PairedComputer&,
                                                   std::span<const std::uint8_t>)>
            connectComputer;
        // How other computers are found on the network, for pairing and for connecting.
        std::function<std::shared_ptr<ServiceDiscovery>()> discovery;
        // Called on the worker before each replication of an update or an add, and before
        // a Bring Back or a Let Go from a copy, with the location's id; tests hold a copy
        // there.
        std::function<void(const UUID&)> beforeCopying;
    };

    // The settings keys of the two records, followed by the repository ID.
    static constexpr std::string_view listKey = "locations.";
    static constexpr std::string_view rotationKey = "rotation.";
    // The places the person removed from the list, followed by the repository ID: a place
    // the backup was opened at before is not listed again as a copy at the next opening.
    static constexpr std::string_view removedKey = "removedLocations.";
    // A copy measures its speed only when it moved more than this, for longer than this.
    static constexpr std::int64_t leastBytesForSpeed = 4'000'000;
    static constexpr double leastSecondsForSpeed = 0.5;

    // Empty; `secrets` is the application's own keyring store, and `defaults` where
    // the lists are kept. All three must outlive the object.
    Locations(SecretStore& secrets, UserDefaults& defaults, const Clock& clock,
              QObject* parent = nullptr);
    // Lets running work go without applying its results, and waits for it.
    ~Locations() override;

    SecretStore& secrets;
    TANDREL_TRACKED(std::vector<Location>, locations, setLocations, {})
    TANDREL_TRACKED(bool, isWorking, setIsWorking, false)
    TANDREL_TRACKED(std::optional<std::string>, lastMessage, setLastMessage, std::nullopt)
    TANDREL_TRACKED(std::string, repositoryID, setRepositoryID, {})
    TANDREL_TRACKED(DriveRotation, rotation, setRotation, {})
    TANDREL_TRACKED(bool, lastFailed, setLastFailed, false)
    // What a running add is doing now, as a sentence; nothing while none runs.
    TANDREL_TRACKED(std::optional<std::string>, addingStep, setAddingStep, std::nullopt)
public:
    // A Bring Back or a Let Go that runs now: the copy it was started from, and what it
    // does, as a sentence shown in that copy's row instead of the ways on.
    struct ChangeFromCopy {
        Location from;
        std::string sentence;
        friend bool operator==(const ChangeFromCopy&, const ChangeFromCopy&) = default;
    };
    TANDREL_TRACKED(std::optional<ChangeFromCopy>, changingFrom, setChangingFrom, std::nullopt)

public:
    // The running change from a copy when it was started from the place `location` names.
    const ChangeFromCopy* changeRunningAt(const Location& location) const {
        return changingFrom_ && samePlace(changingFrom_->from, location) ? &*changingFrom_
                                                                         : nullptr;
    }

public:
    Services& services() { return services_; }

    // ---- The list and its record ----
    // The primary at `primaryPath`, then the saved locations of the backup with what
    // their last check or update found; and the backup's drive rotation. A copy found
    // current when the main named another newest backup than `newestNamedNow` (its id,
    // empty when the main names none) is not yet checked now: a look says what it holds.
    // `otherPlaces` are the other places this backup was opened at: one the list lacks is listed
    // and kept as a copy (the main location before this one, when the backup is opened at a copy).
    void load(const std::string& repositoryID, const std::string& primaryPath,
              std::optional<std::string> newestNamedNow = std::nullopt,
              const std::vector<Location>& otherPlaces = {});
    // What the start's look found at each folder copy saved for a backup, by path.
    using FolderLook = std::vector<std::pair<std::string, Location::State>>;
    // On the opening's own thread, before the backup shows: each folder copy saved for
    // `repositoryID` looked at without writing (away, another backup there, or how it
    // stands against `repository`), so that the first screen says what is there now.
    FolderLook lookBeforeShowing(const std::string& repositoryID, const std::string& primaryPath,
                                 Repository& repository, const RepositoryKeys& keys,
                                 const std::vector<Location>& otherPlaces = {}) const;
    // Takes what that look found into the list just loaded.
    void takeLook(const FolderLook& look);
    // The main location let backups go or changed its keys: no copy is current until an
    // update has brought it in step.
    void primaryChanged(const std::string& forRepository);
    // On the calling thread, which must not be this object's: each copy of the list of
    // the repository with that ID looked at without writing, against what `repository`
    // names now. Another computer's work changed the main location and may have brought a
    // copy in step as well: what the copy holds says which. A state set meanwhile stands.
    // Whether a copy of the list reads behind afterwards.
    bool lookAtCopiesNow(const std::shared_ptr<Repository>& repository,
                         const std::shared_ptr<RepositoryKeys>& keys,
                         const std::string& forRepository);
    // Records that the removable drive holding `path` was just seen, and keeps that.
    void noteDriveSeen(const std::string& path, std::int64_t snapshots);
    // Which rotation drive is due to be swapped in; nothing when none is.
    std::optional<std::string> rotationSentence() const;
    // The name this computer introduces itself by when it pairs with another.
    static std::string thisComputerName();

    // ---- Reaching and adding ----
    // A new client of the peer link over the discovery of the services.
    std::shared_ptr<TransferClient> transferClient() const;

    // Whether reaching a copy may bring up the keyring's unlock window to read its secret.
    // Only an act of the person's may, and then once, however many copies it reaches: a
    // window the person cancelled is never raised again by the checks that follow.
    struct Unlocking {
        bool mayAsk = false;
    };
    // A live destination for the location; blocks (another computer is looked for for
    // up to six seconds). Throws LocationFailure without its secret, and what making
    // or connecting the destination throws. A locked keyring is asked to unlock only as
    // `unlocking` allows; otherwise its secret is not read, and the failure says so.
    std::shared_ptr<Destination> destination(const Location& location);
    std::shared_ptr<Destination> destination(const Location& location, Unlocking& unlocking);
    // The copy at the location, only ever read. A folder is opened for reading alone, so
    // nothing is made or cleared there; another kind is reached as `destination` reaches
    // it (never as a folder named after its label) and wrapped so nothing is written
    // through it. Blocks and throws as `destination` does.
    std::shared_ptr<Destination> readingOnly(const Location& location);
    // Fills the location from the repository and, once that worked, lists and keeps
    // it; the outcome is in lastMessage and lastFailed. Return at once; `finished` runs
    // on this object's thread once the outcome is there (at once for a refusal).
    using Finished = std::function<void()>;
    // The secret a new location is reached with, kept in the secret store (under
    // `account`) by the add itself, off this object's thread: a keyring may take a
    // while, or wait for someone to unlock it. `refused` is said when it cannot be kept.
    struct KeptSecret {
        std::string account;
        std::string text;
        std::string refused;
    };
    void add(const std::string& path, std::shared_ptr<Repository> repository,
             std::shared_ptr<RepositoryKeys> keys);
    void add(Location location, std::shared_ptr<Repository> repository,
             std::shared_ptr<RepositoryKeys> keys, Finished finished = {},
             std::optional<KeptSecret> secret = std::nullopt);
    void add(const PairedComputer& mac, std::span<const std::uint8_t> secret,
             std::shared_ptr<Repository> repository, std::shared_ptr<RepositoryKeys> keys,
             Finished finished = {});
    // The refusal of a failed add is taken away with the sheet that showed it: `shown`
    // when it is still the last message, or whatever failed when nothing was shown.
    void dismissFailure(std::optional<std::string> shown = std::nullopt);
    // Whether this account may write where the backup itself is; the primary says so.
    void setPrimaryWritable(bool writable);
    // Removes the location with that id and keeps the list.
    void remove(const Location& location);
    // The primary of the repository with that ID just took a new backup, which no copy
    // holds yet: a current copy is one backup behind now, and one behind is one more.
    void primaryAdvanced(const std::string& forRepository);

    // ---- Checking and updating; each returns at once ----
    void checkAll(std::shared_ptr<Repository> repository, std::shared_ptr<RepositoryKeys> keys);
    void updateAll(std::shared_ptr<Repository> repository, std::shared_ptr<RepositoryKeys> keys,
                   bool includingRemote);
    // The same update on the calling thread, which must not be this object's, for the
    // list of the repository with that ID (nothing once another is loaded): the backup
    // run brings the copies up to date before it gives its lock back.
    // `onlyOutOfReach` takes only the copies last found not reachable, and says nothing
    // unless one of them came back: the scheduled passes look for those.
    void updateAllNow(const std::shared_ptr<Repository>& repository,
                      const std::shared_ptr<RepositoryKeys>& keys, bool includingRemote,
                      const std::string& forRepository, bool onlyOutOfReach = false);
    // On a worker: every folder copy is looked at without writing, and one that is no
    // longer where it was added reads so, not as what it was when last seen. Returns at
    // once.
    void lookAtFolderCopies(std::shared_ptr<Repository> repository);
    // On a worker: every copy in object storage, on a server or on another computer is
    // looked at without writing, so that what a start shows of it is what it holds now
    // (a main location put back to an older state reads so at once). A state an update
    // set meanwhile stands. Returns at once.
    void lookAtRemoteCopies(std::shared_ptr<Repository> repository,
                            std::shared_ptr<RepositoryKeys> keys);
    // On a worker: every folder copy is looked at again without writing, so that one
    // whose share or folder went away stops reading as a copy, and every folder copy
    // found not reachable (and, `includingRemote`, every remote one) is brought up to
    // date once it is back. Returns at once; nothing when there is nothing to look at.
    void catchUpReturned(std::shared_ptr<Repository> repository,
                         std::shared_ptr<RepositoryKeys> keys, bool includingRemote = false);
    // Verifies each copy deeply, one after another: the folders on this computer that are
    // in place, and the remote ones only when `includingRemote`. A copy found with damaged
    // or missing pieces is set behind, so that the next update copies them again; one
    // that cannot be verified now keeps its state. `finished` runs on this object's
    // thread at the end. Returns at once.
    void verifyCopies(std::shared_ptr<Repository> repository, std::shared_ptr<RepositoryKeys> keys,
                      bool includingRemote, std::function<void()> finished);
    // The primary (once there is a backup) and every current location that counts.
    std::int64_t confirmedCopies(bool hasAnyBackup) const;

    // How many adds, checks and updates have not ended yet.
    std::size_t running() const { return errands_.running(); }
    // On this thread: running work stops applying results; call before the owner joins
    // a thread that may be updating.
    void closeGate() { gate_.close(); }
    // For a program that is ending: a running update lets its copy go before the next
    // pack (what it copied is kept), no further copy is written, and a keyring's unlock
    // window still up is given up. So a start meanwhile soon finds every copy free.
    void stopWriting() { stopping_.request_stop(); }

    static Location::State state(const DestinationStatus& status);
    static Location::State state(const ReplicationReport& report);
    // The note about how far a file-sync client carried a folder's copy; nothing outside
    // a synchronised folder.
    static std::optional<std::string> cloudNote(const std::string& path);
    static bool countsAsIndependentCopy(const std::string& path);

Q_SIGNALS:
    void locationsChanged();
    void isWorkingChanged();
    void lastMessageChanged();
    void repositoryIDChanged();
    void rotationChanged();
    void lastFailedChanged();
    void addingStepChanged();
    void changingFromChanged();

public:
    // The keyring accounts of the logins the saved copies of the backup take (WebDAV
    // servers and buckets); nothing for folders and paired computers.
    static std::vector<std::string> savedLoginAccounts(const UserDefaults& defaults,
                                                       const std::string& repositoryID);
    // Whether two locations name one place: the same folder, bucket or server.
    static bool samePlace(const Location& one, const Location& other);
    // The id of the newest backup `repository`'s view names; empty when it names none.
    static std::string newestNamed(const Repository& repository);

private:
    void remember();
    // The folder copies saved for the backup, other than one at `primaryPath`, as saved;
    // from any thread.
    std::vector<Location> savedFolderCopies(const std::string& repositoryID,
                                            const std::string& primaryPath) const;
    // The places removed from the list of the backup, as saved; from any thread.
    std::vector<Location> removedPlaces(const std::string& repositoryID) const;
    // Keeps `place` among the removed ones, or, `removed` false, lets it be listed again.
    void keepRemoved(const Location& place, bool removed);
    // Takes the volume that holds a folder place now, when it can be read.
    void withVolumeNow(Location& place) const;
    // The places of `otherPlaces` that are neither the primary at `primaryPath` nor in
    // `listed`.
    static std::vector<Location> unlistedPlaces(const std::vector<Location>& otherPlaces,
                                                const std::string& primaryPath,
                                                const std::vector<Location>& listed);
    // isWorking holds while any add, check or update runs.
    void startWork();
    void finishWork();
    void loadRotation();
    void saveRotation();
    // Why the location cannot be reached now.
    std::string absenceSentence(const Location& location) const;
    std::optional<VolumeIdentity> readVolume(const std::string& path) const;
    // For a folder whose volume is known: whether the file system it was added on holds
    // the path (or its nearest existing folder) now. Anything else counts as in place.
    bool onItsFileSystem(const Location& location) const;
    // Why a folder copy cannot be reached now, by what is missing: the drive or share
    // holding it, or the folder itself.
    std::string folderAbsence(const Location& location) const;
    // What keeps an update or a check away from a folder copy: nothing when the folder
    // holds the copy of `repository` on the file system it was added on; otherwise not
    // reachable with the cause, or foreign when another backup is there. Never writes.
    std::optional<Location::State> awayFromItsCopy(const Location& location,
                                                   const Repository& repository) const;
    // Sets each folder copy of `list` that `awayFromItsCopy` keeps away to what it
    // found, unless its state changed meanwhile. Never writes to the copies.
    void markCopiesGoneAway(const Repository& repository, const std::string& forRepository,
                            const std::vector<Location>& list);
    // Why a new location may not join the list; nothing when it may.
    std::optional<std::string> refusal(const Location& location) const;
    // What the secret store holds under the account, a locked keyring asked to unlock as
    // `unlocking` allows.
    SecretStore::Reading secretFor(const std::string& account, Unlocking& unlocking);
    // The secret a location named `label` is reached with; throws LocationFailure, saying
    // why, when there is none to read.
    std::string keysFor(const std::string& label, const std::string& account, Unlocking& unlocking);
    void addNow(Location location, const std::optional<KeptSecret>& secret,
                const std::shared_ptr<Repository>& repository,
                const std::shared_ptr<RepositoryKeys>& keys, const std::string& forRepository,
                const Finished& finished);
    // Puts back what the secret store held under the account before a refused add:
    // `before`, or nothing.
    void giveBack(const std::string& account, const std::optional<std::string>& before);
    // From the worker of an add: what it does now, shown while it runs.
    void tellStep(std::string sentence);
    // On this object's thread: lists the added location, or tells why not.
    void applyAdded(Location location, const std::optional<ReplicationReport>& report,
                    const std::string& failure, const std::string& forRepository);
    // Brings one copy up to date as far as it can be reached, adding what it did to
    // `totals`; its state says the outcome.
    void updateOne(const Location& location, const std::shared_ptr<Repository>& repository,
                   const std::shared_ptr<RepositoryKeys>& keys, const std::string& forRepository,
                   UpdateTotals& totals);
    // Looks at each copy of `list` without writing and sets what it found; with
    // `unlessChanged`, not where its state changed since the list was taken.
    void lookAt(const std::shared_ptr<Repository>& repository,
                const std::shared_ptr<RepositoryKeys>& keys, const std::string& forRepository,
                const std::vector<Location>& list, bool unlessChanged, Unlocking unlocking);
    void checkNow(const std::shared_ptr<Repository>& repository,
                  const std::shared_ptr<RepositoryKeys>& keys, const std::string& forRepository,
                  const std::vector<Location>& list);
    void verifyCopiesNow(const std::shared_ptr<Repository>& repository,
                         const std::shared_ptr<RepositoryKeys>& keys, bool includingRemote,
                         const std::string& forRepository, const std::vector<Location>& list);
    // Runs `change` on the location with `id` of the list for `forRepository`, on this
    // object's thread; false when the list moved on or the location is gone.
    bool applyTo(const std::string& forRepository, const UUID& id,
                 const std::function<void(Location&)>& change);

    UserDefaults& defaults_;
    const Clock& clock_;
    Services services_;
    // Saved entries that could not be read, written back as they were.
    std::vector<nlohmann::json> keptAsStored_;
    // The newest backup the main named at the last load, for the look taken before the
    // backup shows (it was taken against the view the load was given).
    std::optional<std::string> newestNamedAtLoad_;
    int working_ = 0;
    // The gate is closed by the destructor, then the work is joined: a worker waiting
    // on this thread is let go with ModelGone.
    GuiGate gate_;
    // Asked to stop when the list goes: a keyring's unlock window still up is given up.
    std::stop_source stopping_;
    // One update or verification of the copies at a time in this program: a second one
    // (the keys changed again while the first still writes) waits for the first rather
    // than be refused the copies it holds and lose what it was started for. Writers of
    // other programs are kept apart by the copies' own exclusion, and refused.
    std::mutex writingCopies_;
    Errands errands_;
};

// The one HTTP transport of every object-storage and WebDAV destination the model
// opens, so that they share its connections.
std::shared_ptr<S3Transport> sharedTransport();

}  // namespace tandrel::model
