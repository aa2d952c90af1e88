// Opening a backup: its destination (a folder, a bucket or a server), the typed text
// tried as a recovery key and otherwise as a passphrase, the summary, retention choice
// and footprint read, and only then everything handed to the model in one step on its
// thread, so a failure anywhere leaves the model as it was. Opening also remembers the
// backup for the next launch and keeps or drops its recovery key in the keyring.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/central/SettingsRecords.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/opening/LocationAddress.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "app/platform/LaunchAtLogin.hpp"
#include "core/model/AppVersion.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/wording/LocalizedText.hpp"
#include "diagnostics/CrashReport.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/RetentionRecord.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/RepositoryPresentation.hpp"

#include <algorithm>
#include <tuple>

namespace tandrel::model {
namespace {

// White space and line breaks at either end go; what is inside stays.
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::shared_ptr<Destination> remoteDestinationFor(const OpenTarget& target,
                                                  const RetryPolicy& retries) {
    if (const auto* store = target.objectStoreValues()) {
        return std::make_shared<S3Destination>(
            DestinationID(UUID::random()), store->configuration, store->credentials.signing(),
            sharedTransport(), [] { return Clock::system().now(); }, retries);
    }
    const auto* server = target.webdavValues();
    return std::make_shared<WebDAVDestination>(DestinationID(UUID::random()), server->configuration,
                                               server->username, server->password,
                                               sharedTransport(), retries);
}

// A remembered place of a backup as the copy location it is while another place of the
// backup is open: a folder, or the bucket or server its entry names. Settings that no
// longer say where it is name no place.
std::optional<Locations::Location> asCopyLocation(const RememberedBackup& backup) {
    auto place = Locations::Location::folder(backup.path);
    if (!backup.isOnServer()) {
        place.volume = backup.volume;
        return place;
    }
    auto where = ServerBackups::placeOf(backup);
    if (!where.webdav && !where.objectStore) return std::nullopt;
    place.webdav = std::move(where.webdav);
    place.objectStore = std::move(where.objectStore);
    return place;
}

// The other places of the backup `repositoryID` among the remembered ones, as the copy
// locations they are while it is open at `primary`. A folder entry whose bookmark leads
// to `primary` (renamed since) is that place itself.
std::vector<Locations::Location> otherPlaces(const std::vector<RememberedBackup>& remembered,
                                             const std::string& repositoryID,
                                             const std::string& primary) {
    std::vector<Locations::Location> places;
    for (const RememberedBackup& backup : remembered) {
        if (backup.repositoryID != repositoryID) continue;
        if (!backup.isOnServer() && backup.backupBookmark && !primary.empty()) {
            try {
                const ScopedFolder found(*backup.backupBookmark);
                if (BackupFolders::standardized(found.url()) ==
                    BackupFolders::standardized(primary))
                    continue;
            } catch (const FolderAccess::Error&) {
                // Leads nowhere now: the place is its remembered path.
            }
        }
        if (auto place = asCopyLocation(backup)) places.push_back(std::move(*place));
    }
    return places;
}

}  // namespace

// Everything an opening reads before the model takes any of it.
struct ProtectionModel::Unlocking {
    std::shared_ptr<Repository> repository;
    std::shared_ptr<RepositoryKeys> keys;
    bool rollbackSuspected = false;
    std::optional<RecoveryKey> recoveryKey;  // the key that opened it; none for a passphrase
    std::string folder;                      // the folder as typed; empty for a remote target
    std::string label;                       // the bucket's or server's name; empty for a folder
    std::optional<OpenTarget> server;        // the bucket or server, remembered with its login
    bool ofAnotherAccount = false;           // a folder this account cannot write in
    Summary summary;
    RetentionPolicy retention = RetentionRecord::keepEverything();
    std::optional<Pruner::MarkReport> prunePlan;  // the removal planned before this opening
    StorageFootprint footprint;
    std::optional<Locations::FolderLook> folderLook;  // the folder copies as they are now
    std::vector<RememberedBackup> remembered;         // the remembered places when it was asked
};

bool ProtectionModel::canOpen() const {
    if (recoveryKey_.empty()) return false;
    return openTarget_.kind() != OpenTarget::Kind::folder || !repositoryPath_.empty();
}

void ProtectionModel::open() {
    openNow(false);
}

void ProtectionModel::openNow(bool fromKeyring, std::function<void()> ended, std::string name) {
    setPhase(Phase::opening());
    const std::string path = repositoryPath_;
    attemptOpening(
        {openTarget_, path, recoveryKey_},
        [this, fromKeyring, ended](Unlocking& opened) {
            takeOpened(opened, fromKeyring);
            if (ended) ended();
        },
        [this, fromKeyring, ended, name, path](const OpenRefusal& refusal) {
            lastRefusedLogin_ = refusal.loginRefused;
            // The keyring's key no longer opens this backup (its key file was removed, or
            // the folder now holds another one made there): trying it again would fail
            // the same way, so the person is asked for the key, once, and told why.
            if (fromKeyring && refusal.wrongKey) {
                setRecoveryKey({});
                setKeyWantedHasPassphrase(refusal.opensWithPassphrase);
                setKeyWantedReason(localized(
                    "The key kept in this computer's keyring no longer opens this backup."));
                setKeyWantedFor(name.empty() ? BackupFolders::folderName(path) : name);
                setPhase(Phase::closed());
            } else {
                // A key taken from the keyring never stays in the form after a failure.
                if (fromKeyring) setRecoveryKey({});
                setPhase(Phase::failed(refusal.sentence));
            }
            if (ended) ended();
        });
}

void ProtectionModel::attemptOpening(OpenRequest request, std::function<void(Unlocking&)> opened,
                                     std::function<void(const OpenRefusal&)> refused) {
    auto remote = openServices_.remoteDestination;
    if (!remote)
        remote = [retries = openServices_.serverRetries](const OpenTarget& target) {
            return remoteDestinationFor(target, retries);
        };
    // An address is no folder: nothing is looked for, let alone made, at a path cut from it.
    if (request.target.kind() == OpenTarget::Kind::folder &&
        LocationAddress::isAddress(request.path)) {
        OpenRefusal refusal;
        refusal.sentence = LocationAddress::openRefusal();
        refused(refusal);
        return;
    }
    // Read here, on the model's thread: the other places of the backup are listed as its
    // copies once it opens.
    errands_.run([this, request = std::move(request), remote, opened = std::move(opened),
                  refused = std::move(refused), places = remembered.all()] {
        const OpenTarget& target = request.target;
        const std::string& path = request.path;
        // One opening at a time: a second one waits for the first to be taken.
        std::scoped_lock queue(openQueue_);
        Unlocking unlocking;
        unlocking.remembered = places;
        std::exception_ptr failure;
        OpenRefusal refusal;
        try {
            std::shared_ptr<Destination> destination;
            if (target.kind() == OpenTarget::Kind::folder) {
                unlocking.folder = path;
                const std::string folder = BackupFolders::standardized(path);
                destination = BackupFolders::openedForReading(folder);
                unlocking.ofAnotherAccount = BackupFolders::unwritableOfAnotherAccount(folder);
            } else {
                unlocking.label = target.summary().value_or(std::string());
                unlocking.server = target;
                destination = remote(target);
            }
            const std::string secret = trimmed(request.typed);
            const std::string version = AppVersion::current(environment_.bundle);
            try {
                unlocking.recoveryKey.emplace(secret);
            } catch (const RecoveryKeyError&) {
                // Not a recovery key, whatever the reason: it is tried as a passphrase.
            }
            Repository::Unlocked unlocked =
                unlocking.recoveryKey
                    ? Repository::unlock(destination, *unlocking.recoveryKey, device(), version,
                                         std::nullopt, Repository::Access::readWrite)
                    : Repository::unlock(destination, std::string_view(secret), device(), version,
                                         std::nullopt, Repository::Access::readWrite);
            unlocking.repository = unlocked.repository;
            unlocking.keys = std::make_shared<RepositoryKeys>(std::move(unlocked.keys));
            unlocking.rollbackSuspected =
                unlocked.verdict.kind() == HeadVerdict::Kind::rollbackSuspected;
            unlocking.summary = readSummary(*unlocking.repository, unlocking.folder);
            // Until a rule is chosen every version is kept, and so it shows: planning by
            // a rule nobody chose would offer to remove all but the newest.
            unlocking.retention =
                unlocking.repository->retentionPolicy().value_or(RetentionRecord::keepEverything());
            try {
                unlocking.prunePlan = Pruner().plan(*unlocking.repository);
            } catch (const std::exception&) {
                // A plan that does not read shows as none; planning again replaces it.
            }
            const auto& newest = unlocking.summary.snapshots;
            unlocking.footprint.logicalBytes = newest.empty() ? 0 : newest.back().bytesLogical;
            try {
                unlocking.footprint.storedBytes = unlocking.repository->storedBytes();
            } catch (const std::exception&) {
                unlocking.footprint.storedBytes = 0;
            }
            // Before the backup shows: a copy whose share came back reads so at once.
            const std::string primary =
                unlocking.folder.empty() ? unlocking.label : unlocking.folder;
            unlocking.folderLook = locations_->lookBeforeShowing(
                unlocking.summary.repositoryID, primary, *unlocking.repository, *unlocking.keys,
                otherPlaces(places, unlocking.summary.repositoryID, unlocking.folder));
            gate_.call([&] { opened(unlocking); });
            return;
        } catch (const ModelGone&) {
            return;
        } catch (const KeyFile::Error& error) {
            failure = std::current_exception();
            if (error.kind == KeyFile::Error::Kind::wrongKey) {
                refusal.wrongKey = true;
                refusal.opensWithPassphrase = BackupFolders::opensWithPassphrase(path);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        refusal.sentence = RepositoryPresentation::sentence(failure);
        refusal.unreachable =
            target.kind() != OpenTarget::Kind::folder && ServerBackups::outOfReach(failure);
        refusal.loginRefused =
            target.kind() != OpenTarget::Kind::folder && ServerBackups::loginRefused(failure);
        // Whatever the failure says (a folder it cannot enter looks like no backup at all),
        // the person is told that the files are another account's.
        if (target.kind() == OpenTarget::Kind::folder &&
            BackupFolders::unreadableOfAnotherAccount(BackupFolders::standardized(path)))
            refusal.sentence = BackupFolders::anotherAccountsUnreadableSentence(
                BackupFolders::standardized(path), environment_.userName);
        gate_.call([&] { refused(refusal); });
    });
}

void ProtectionModel::takeOpened(Unlocking& opened, bool fromKeyring) {
    (void)fromKeyring;
    const std::string id = opened.summary.repositoryID;
    // Opened: the keyring's unlock window asked for by a row's Open has nothing left to do.
    unlocking_.request_stop();
    // A replacement key shown for the backup open before never shows for this one.
    keysConcern_->endKeyCheck();
    repository_ = opened.repository;
    keys_ = opened.keys;
    setRollbackSuspected(opened.rollbackSuspected);
    // Opened, so it answers.
    setUnreachableWarning(std::nullopt);
    // Nothing waits for a writer of this backup yet, and no claim of it was refused.
    setWaitingForLock(std::nullopt);
    setWritingRefused(false);
    setLocationOfAnotherAccount(opened.ofAnotherAccount);
    setRecoveryKey({});
    // A bucket or a server has no folder: none is kept, so nothing later takes the
    // last folder typed for this backup's.
    if (!opened.label.empty()) setRepositoryPath({});

    // The schedule stored for this backup, then the newest backup the repository
    // holds adopted into it; never the previous backup's schedule.
    const std::string place =
        opened.label.empty() ? BackupFolders::standardized(repositoryPath_) : opened.label;
    noteLastBackupOfPreviousPlace(id, place, !opened.label.empty());
    openPlace_ = place;
    openOnServer_ = !opened.label.empty();
    summary_.repositoryID = id;
    timing_->forgetSchedule();
    const bool scheduleKeptHere = timing_->loadSchedule();
    maintenance_->loadVerificationOutcome();
    takeOpenedSummary(std::move(opened.summary), scheduleKeptHere);

    maintenance_->setRetention(opened.retention);
    maintenance_->showPlan(opened.prunePlan);
    const auto& held = summary_.snapshots;
    locations_->load(id, opened.label.empty() ? repositoryPath_ : opened.label,
                     held.empty() ? std::string() : held.back().id.value().uuidString(),
                     otherPlaces(opened.remembered, id, opened.folder));
    otherPlacesKnown_.clear();
    for (const RememberedBackup& other : opened.remembered) {
        if (other.repositoryID == id && placeName(other) != place)
            otherPlacesKnown_.push_back(other);
    }
    noteCopiesInStep();
    // A bucket or server listed as a copy is reached with the login kept for it as a
    // backup, where no copy login is kept yet. Off this thread: the keyring may not answer.
    for (const RememberedBackup& place : opened.remembered)
        if (place.repositoryID == id && place.isOnServer() && place.path != opened.label)
            keyringWrites_.run([&secrets = secrets, place](std::stop_token stop) {
                ServerBackups::keepCopyLogin(place, secrets, std::move(stop));
            });
    locations_->setPrimaryWritable(!opened.ofAnotherAccount);
    // The copies as they are now, not as they were when this backup was last open.
    if (opened.folderLook)
        locations_->takeLook(*opened.folderLook);
    else
        locations_->lookAtFolderCopies(repository_);
    locations_->lookAtRemoteCopies(repository_, keys_);
    rememberThisBackup(opened.recoveryKey, opened.server ? &*opened.server : nullptr);

    // The first opening of a backup just made protects every folder ticked for it.
    if (createdWith_ && createdWith_->first == id) {
        if (!environment_.defaults.value("sources." + id) &&
            !createdWith_->second.sources.empty()) {
            setSources(createdWith_->second);
            saveSources();
        }
        createdWith_.reset();
    }
    timing_->loadWindow();
    timing_->announceOpened();
    loadSources();
    // What the newest backup left unread is shown from the start, never another
    // backup's, and not only once the next backup has run.
    setUnreadableNote(unreadableInNewest());
    keysConcern_->considerAskingAboutKey();
    keysConcern_->recallWaitingRemovals();
    estimateFirstBackup();

    setFootprint(opened.footprint);
    setLaunchAtLogin(openServices_.launchAtLogin ? openServices_.launchAtLogin()
                                                 : qtplatform::LaunchAtLogin::state());
    if (openServices_.takeCrashNote) {
        setLastCrash(openServices_.takeCrashNote());
    } else {
        const auto note = CrashReport::savedLocation();
        setLastCrash(note ? CrashReport::takeSavedReport(*note) : std::nullopt);
    }
    setKeyWantedReason(std::nullopt);
    setKeyWantedFor(std::nullopt);
    stopWaiting();
    setPhase(Phase::open());
}

void ProtectionModel::refresh() {
    const auto [repository, path] =
        gate_.call([this] { return std::make_pair(repository_, repositoryPath_); });
    if (!repository) return;
    Summary summary = readSummary(*repository, path);
    // Passed by name: Clang 14 cannot capture a structured binding.
    gate_.call([&, opened = repository] {
        if (repository_ == opened) takeSummary(std::move(summary));
    });
}

void ProtectionModel::followStoredHead() {
    if (!repository_ || followingHead_ || phase().kind() != Phase::Kind::open || work_->hasTask())
        return;
    followingHead_ = true;
    errands_.run([this, repository = repository_, keys = keys_, path = repositoryPath_,
                  forRepository = summary_.repositoryID] {
        std::optional<HeadRecord> followed;
        std::optional<Summary> summary;
        bool writerGone = false;
        try {
            followed = repository->followStoredHead();
            if (followed)
                summary = readSummary(*repository, path);
            else if (copiesAwaitWriter_ == repository.get())
                writerGone = !repository->destination().exists(RepositoryLayout::lockFile());
        } catch (const std::exception&) {
            // Out of reach for the moment: the next pass reads again.
        }
        // The other computer may have brought the copies up to date as well, or not: each
        // says what it holds against the new head before the new list shows, so that none
        // reads as waiting while it holds everything, nor as current while it lacks some.
        // It writes the main location's head before it updates the copies, under its lock:
        // one found behind is looked at again once that lock is gone.
        if (summary) {
            const bool behind = locations_->lookAtCopiesNow(repository, keys, forRepository);
            copiesAwaitWriter_ = behind ? repository.get() : nullptr;
        } else if (writerGone) {
            locations_->lookAtCopiesNow(repository, keys, forRepository);
            copiesAwaitWriter_ = nullptr;
        }
        gate_.call([&] {
            followingHead_ = false;
            // Another backup opened meanwhile, or this computer's own work read a newer
            // summary after its commit: that one stands.
            if (!summary || repository_ != repository || repository->head() != *followed) return;
            takeSummary(std::move(*summary));
        });
    });
}

const SnapshotRow* ProtectionModel::newestOwnBackup() const {
    const SnapshotRow* newest = nullptr;
    for (const auto& snapshot : summary_.snapshots)
        if (snapshot.ofThisComputer && (!newest || snapshot.createdAt > newest->createdAt))
            newest = &snapshot;
    return newest;
}

std::optional<Date> ProtectionModel::newestBackup() const {
    const SnapshotRow* newest = newestOwnBackup();
    return newest ? std::optional<Date>(newest->createdAt) : std::nullopt;
}

std::optional<std::uint64_t> ProtectionModel::filesInNewestBackup() const {
    const SnapshotRow* newest = newestOwnBackup();
    if (!newest) return std::nullopt;
    return newest->files;
}

std::string ProtectionModel::placeName(const RememberedBackup& backup) {
    return backup.isOnServer() ? backup.path : BackupFolders::standardized(backup.path);
}

void ProtectionModel::noteLastBackupOfPreviousPlace(const std::string& id, const std::string& place,
                                                    bool onServer) {
    const auto stored = storedRecord<StoredSchedule>(environment_.defaults, "schedule." + id);
    if (!stored || !stored->schedule.lastSuccess) return;
    // A place no longer remembered (forgotten since) passes its backups to no other.
    auto backup = scheduledPlace(id, *stored);
    if (!backup) return;
    if (backup->isOnServer() == onServer && placeName(*backup) == place) return;
    const Date lastSuccess = *stored->schedule.lastSuccess;
    if (backup->lastBackup && *backup->lastBackup >= lastSuccess) return;
    backup->lastBackup = lastSuccess;
    remembered.remember(*backup);
}

void ProtectionModel::copiesChanged() {
    std::vector<UUID> current;
    for (const auto& location : locations_->locations())
        if (location.state.kind() == Locations::Location::State::Kind::current)
            current.push_back(location.id);
    const bool becameCurrent = std::any_of(current.begin(), current.end(), [&](const UUID& id) {
        return std::find(currentCopies_.begin(), currentCopies_.end(), id) == currentCopies_.end();
    });
    currentCopies_ = std::move(current);
    if (becameCurrent) noteCopiesInStep();
}

void ProtectionModel::noteCopiesInStep() {
    if (otherPlacesKnown_.empty() || !repository_ ||
        locations_->repositoryID() != summary_.repositoryID)
        return;
    const auto newest = newestBackup();
    if (!newest) return;
    const auto& listed = locations_->locations();
    for (RememberedBackup& place : otherPlacesKnown_) {
        if (place.lastBackup && *place.lastBackup >= *newest) continue;
        const auto where = asCopyLocation(place);
        if (!where) continue;
        const bool inStep = std::any_of(listed.begin(), listed.end(), [&](const auto& location) {
            return location.state.kind() == Locations::Location::State::Kind::current &&
                   Locations::samePlace(location, *where);
        });
        if (!inStep) continue;
        place.lastBackup = newest;
        // The entry as it stands now: nothing else of it is written back from before.
        for (RememberedBackup stored : remembered.all()) {
            if (stored.repositoryID != place.repositoryID || stored.path != place.path ||
                stored.isOnServer() != place.isOnServer())
                continue;
            if (!stored.lastBackup || *stored.lastBackup < *newest) {
                stored.lastBackup = newest;
                remembered.remember(stored);
            }
            break;
        }
    }
}

void ProtectionModel::rememberThisBackup(const std::optional<RecoveryKey>& key,
                                         const OpenTarget* server) {
    const std::string& id = summary_.repositoryID;
    if (server) {
        rememberOnServer(*server);
    } else {
        const std::string folder = BackupFolders::standardized(repositoryPath_);
        RememberedBackup entry;
        entry.repositoryID = id;
        entry.path = repositoryPath_;
        entry.sourceFolder = sourceFolder_;
        entry.lastOpened = environment_.clock.now();
        entry.lastBackup = newestBackup();
        entry.volume = VolumeIdentity::read(folder);
        try {
            entry.backupBookmark = FolderAccess::remember(folder);
        } catch (const FolderAccess::Error&) {
        }
        if (!sourceFolder_.empty()) {
            try {
                entry.sourceBookmark =
                    FolderAccess::remember(BackupFolders::standardized(sourceFolder_));
            } catch (const FolderAccess::Error&) {
            }
        }
        remembered.remember(entry);
    }
    // A keyring that was locked or did not answer when this backup's key was asked of it
    // keeps what it kept: the key was typed once, and asking the keyring again here
    // would hold the window as long as it takes to give up.
    // Kept or removed off this thread, after the writes asked for before: the keyring may
    // not answer, and the window never waits on it.
    if (keyringUnreadFor_ == id) {
        keyringUnreadFor_.reset();
    } else if (key && rememberKey_) {
        keyringWrites_.run(
            [&secrets = secrets, formatted = key->formatted(), id](std::stop_token stop) {
                // A refusal leaves the backup open all the same; the next reopen asks for the key.
                secrets.save(formatted, id, std::move(stop));
            });
    } else {
        keyringWrites_.run([&secrets = secrets, id](std::stop_token stop) {
            secrets.forget(id, std::move(stop));
        });
    }
}

bool ProtectionModel::keepRecoveryKey(const NewBackup& made) {
    if (!rememberKey_) return true;
    try {
        secrets.save(made.recoveryKey, made.repositoryID);
    } catch (const std::exception&) {
        // The keyring's own message carries codes and bus names: the sentence says what
        // it means for the person.
        setRememberKey(false);
        setKeyNotKept(localized(
            "The key was not stored: this computer's keyring did not answer, or refused it."));
        return false;
    }
    setKeyNotKept(std::nullopt);
    return true;
}

void ProtectionModel::measureFootprint() {
    const auto [repository, logical, turn] = gate_.call([this] {
        const auto& snapshots = summary_.snapshots;
        return std::make_tuple(repository_, snapshots.empty() ? 0 : snapshots.back().bytesLogical,
                               ++footprintTurn_);
    });
    if (!repository) return;
    StorageFootprint measured{0, logical};
    try {
        measured.storedBytes = repository->storedBytes();
    } catch (const std::exception&) {
        // Not known now: no size is shown rather than an old one.
    }
    gate_.call([&, measuredIn = repository, turn = turn] {
        if (repository_ == measuredIn && footprintTurn_ == turn) setFootprint(measured);
    });
}

}  // namespace tandrel::model
