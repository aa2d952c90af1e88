// The backups this computer opened before: reopening one through its bookmarks with
// the key kept in the keyring, pointing one at the folder it was moved to, and how
// one's schedule stands without opening it. A remembered folder is reopened from its
// folder whatever was chosen before; a bucket or a server from its own place.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/central/SettingsRecords.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

namespace tandrel::model {
namespace {

// Why the backup's folder cannot be reached now; nothing when it is there, also under
// another name its bookmark leads to.
std::optional<VolumeIdentity::Absence> absence(const RememberedBackup& backup) {
    if (backup.isOnServer()) return std::nullopt;
    auto absent = backup.absence();
    if (absent && backup.backupBookmark) {
        try {
            ScopedFolder found(*backup.backupBookmark);
            return std::nullopt;
        } catch (const FolderAccess::Error&) {
        }
    }
    return absent;
}

// The folders the entry's bookmarks lead to, backup folder first, and the backup
// folder's path when its bookmark led somewhere.
std::pair<std::vector<std::unique_ptr<ScopedFolder>>, std::optional<std::string>> reached(
    const RememberedBackup& backup) {
    std::vector<std::unique_ptr<ScopedFolder>> folders;
    std::optional<std::string> resolvedBackup;
    for (const auto* bookmark : {&backup.backupBookmark, &backup.sourceBookmark}) {
        if (!*bookmark) continue;
        try {
            folders.push_back(std::make_unique<ScopedFolder>(**bookmark));
            if (bookmark == &backup.backupBookmark) resolvedBackup = folders.back()->url();
        } catch (const FolderAccess::Error&) {
            // A bookmark that no longer leads anywhere is passed over.
        }
    }
    return {std::move(folders), std::move(resolvedBackup)};
}

std::string absentSentence(const std::string& name, const VolumeIdentity::Absence& absent) {
    // The reason is a sentence of its own, capital and all: never after a colon.
    return localized(
        "The backup “%@” is not open, so no backups run. %@ They resume once it is back.",
        {name, absent.sentence()});
}

std::string noKeySentence(const std::string& name) {
    return localized(
        "The backup “%@” is not open, so no backups run: this computer's keyring holds no key "
        "for it. Open Tandrel and type its recovery key or passphrase.",
        {name});
}

std::string lockedSentence(const std::string& name) {
    return localized(
        "The backup “%@” is not open, so no backups run: this computer's keyring is locked. "
        "Choose Open beside it in Tandrel to unlock the keyring, or type its recovery key once.",
        {name});
}

std::string notAnsweringSentence(const std::string& name) {
    return localized(
        "The backup “%@” is not open, so no backups run: this computer's keyring does not "
        "answer. Tandrel asks it again every minute.",
        {name});
}

// Why the keyring gave no key: locked, not answering, or holding none.
std::string keySentence(const std::string& name, SecretStore::Reading::State state) {
    switch (state) {
        case SecretStore::Reading::State::locked:
            return lockedSentence(name);
        case SecretStore::Reading::State::notAnswering:
            return notAnsweringSentence(name);
        case SecretStore::Reading::State::kept:
        case SecretStore::Reading::State::none:
            break;
    }
    return noKeySentence(name);
}

// Why the open form asks for the key although the keyring keeps it: nothing when it
// holds none.
std::optional<std::string> unreadKeyReason(SecretStore::Reading::State state) {
    switch (state) {
        case SecretStore::Reading::State::locked:
            return localized(
                "This computer's keyring stayed locked, so the key kept there could not be read. "
                "Type the key once, or unlock the keyring and open the backup again.");
        case SecretStore::Reading::State::notAnswering:
            return localized(
                "This computer's keyring does not answer, so the key kept there cannot be read "
                "now. Type the key once, or open the backup again in a moment.");
        case SecretStore::Reading::State::kept:
        case SecretStore::Reading::State::none:
            break;
    }
    return std::nullopt;
}

std::string wrongKeySentence(const std::string& name) {
    return localized(
        "The backup “%@” is not open, so no backups run: the key kept in this computer's "
        "keyring no longer opens it. Open Tandrel and type its recovery key or passphrase.",
        {name});
}

std::string outOfReachSentence(const std::string& name) {
    return localized(
        "The backup “%@” is not open, so no backups run. Its server cannot be reached now. They "
        "resume once it answers.",
        {name});
}

std::string notOpenedSentence(const std::string& name, const std::string& why) {
    return localized(
        "The backup “%@” could not be opened, so no backups run. %@ Tandrel tries again every "
        "minute.",
        {name, why});
}

}  // namespace

void ProtectionModel::openRemembered(const RememberedBackup& backup) {
    // The row's Open: the keyring is read off this thread, so one that is locked or does
    // not answer never holds the window; "opening" shows meanwhile.
    const std::uint64_t asked = ++rowOpenings_;
    // An unlock asked for by an older Open is given up on.
    unlocking_.request_stop();
    unlocking_ = std::stop_source();
    setPhase(Phase::opening());
    errands_.run([this, backup, asked, stop = unlocking_.get_token()] {
        KeyAndPlace found = readKeyAndPlace(backup, true);
        const bool locked = found.key.state == SecretStore::Reading::State::locked;
        // What the window showed for the locked keyring, the key typed so far with it, so
        // that an unlock that ends after the person took over is dropped.
        using Shown = std::tuple<ReopenForm, Phase::Kind, std::string>;
        std::optional<Shown> shown;
        try {
            gate_.call([&] {
                // Another Open chosen meanwhile: this reading is stale.
                if (asked != rowOpenings_ || phase_.kind() != Phase::Kind::opening) return;
                openRemembered(backup, std::move(found), {});
                if (locked) shown.emplace(reopenForm(), phase_.kind(), recoveryKey_);
            });
        } catch (const ModelGone&) {
            return;
        }
        if (!shown) return;
        // The keyring unlocks with its own window, beside the form that asks for the key:
        // whichever the person answers first opens the backup. The unlock is given up on
        // once the backup opens, another Open is chosen or the model goes; one that never
        // ends, whatever the keyring does, holds nothing but this errand.
        auto key = secrets.unlocked(backup.repositoryID, stop);
        if (!key) return;
        KeyAndPlace unlocked{{std::move(key), SecretStore::Reading::State::kept}, std::nullopt};
        if (backup.isOnServer()) unlocked.place = ServerBackups::reach(backup, secrets);
        try {
            gate_.call([&] {
                const bool untouched = asked == rowOpenings_ && !repository_ &&
                                       Shown(reopenForm(), phase_.kind(), recoveryKey_) == *shown;
                if (untouched) openRemembered(backup, std::move(unlocked), {});
            });
        } catch (const ModelGone&) {
        }
    });
}

void ProtectionModel::leaveKeyForm() {
    // An unlock still asked for, or ending now, no longer opens anything.
    ++rowOpenings_;
    unlocking_.request_stop();
    setKeyWantedReason(std::nullopt);
    setKeyWantedFor(std::nullopt);
    setRecoveryKey({});
}

ProtectionModel::KeyAndPlace ProtectionModel::readKeyAndPlace(const RememberedBackup& backup,
                                                              bool askedByPerson) const {
    using State = SecretStore::Reading::State;
    KeyAndPlace found{secrets.read(backup.repositoryID), std::nullopt};
    // The login is read only from a keyring that answered and is open: a server's backup
    // opens with it, or its key is asked for with the server chosen beside the form.
    const bool answered =
        found.key.state == State::kept || (askedByPerson && found.key.state == State::none);
    if (backup.isOnServer() && answered) found.place = ServerBackups::reach(backup, secrets);
    return found;
}

void ProtectionModel::openRemembered(const RememberedBackup& backup, KeyAndPlace found,
                                     std::function<void()> ended) {
    if (backup.isOnServer()) {
        openRememberedOnServer(backup, std::move(found), std::move(ended));
        return;
    }
    auto [folders, resolvedBackup] = reached(backup);
    openFolders_ = std::move(folders);
    setRepositoryPath(resolvedBackup.value_or(backup.path));
    setSourceFolder(backup.sourceFolder);
    setOpenTarget(OpenTarget::folder());
    const std::string name = BackupFolders::folderName(backup.path);
    if (found.key.secret) {
        keyringUnreadFor_.reset();
        setRecoveryKey(*found.key.secret);
        openNow(true, std::move(ended), name);
        return;
    }
    setKeyWantedHasPassphrase(BackupFolders::opensWithPassphrase(repositoryPath_));
    const auto unread = unreadKeyReason(found.key.state);
    setKeyWantedReason(unread);
    keyringUnreadFor_.reset();
    if (unread) keyringUnreadFor_ = backup.repositoryID;
    setKeyWantedFor(name);
    setPhase(Phase::closed());
    if (ended) ended();
}

void ProtectionModel::reopenAtStart() {
    // Entries that cannot be read are passed over, and named once.
    if (const auto problem = remembered.problem())
        services_.post(Notifications::Event::rememberedUnreadable(*problem));
    stopWaiting();
    reopenProblems_.clear();
    // Each backup at the place it was opened last: an older place of the same backup is
    // a copy, and writing there would part it from the backup itself.
    std::set<std::string> backups;
    for (RememberedBackup& backup : remembered.all())
        if (backups.insert(backup.repositoryID).second)
            waitingToReopen_.push_back(std::move(backup));
    if (waitingToReopen_.empty()) return;
    reopenWaiting();
}

void ProtectionModel::retryReopen() {
    if (waitingToReopen_.empty()) return;
    const auto listed = remembered.all();
    // Forgotten meanwhile: no longer waiting, and nothing more is said about them.
    std::erase_if(waitingToReopen_, [&](const RememberedBackup& waiting) {
        const bool listedStill =
            std::any_of(listed.begin(), listed.end(), [&](const RememberedBackup& backup) {
                return backup.repositoryID == waiting.repositoryID && backup.path == waiting.path;
            });
        if (!listedStill) {
            reopenProblems_.erase(waitingKey(waiting));
            refusedKeys_.erase(waitingKey(waiting));
        }
        return !listedStill;
    });
    showNewestReopenProblem();
    // Tried every minute whatever the person does meanwhile; what they are doing in the
    // window is only never replaced (retryInBackground).
    if (waitingToReopen_.empty() || retrying_ || repository_) return;
    retryInBackground();
}

bool ProtectionModel::waitingToReopen(const RememberedBackup& backup) const {
    return std::any_of(
        waitingToReopen_.begin(), waitingToReopen_.end(), [&](const RememberedBackup& waiting) {
            return waiting.repositoryID == backup.repositoryID && waiting.path == backup.path;
        });
}

std::optional<std::string> ProtectionModel::reopenProblem(const RememberedBackup& backup) const {
    const auto found = reopenProblems_.find(waitingKey(backup));
    if (found == reopenProblems_.end()) return std::nullopt;
    return found->second;
}

bool ProtectionModel::loginRefused(const RememberedBackup& backup) const {
    return backup.isOnServer() && loginRefused_.contains(waitingKey(backup));
}

std::string ProtectionModel::waitingKey(const RememberedBackup& backup) {
    return backup.repositoryID + '\n' + backup.path;
}

void ProtectionModel::stopWaiting() {
    // Another backup open: none is tried while it is, and the tray speaks of that one;
    // the rows of those that could not be opened still say why until the next start.
    waitingToReopen_.clear();
    refusedKeys_.clear();
    std::erase_if(reopenProblems_, [this](const auto& problem) {
        return problem.first.starts_with(summary_.repositoryID + '\n');
    });
    std::erase_if(loginRefused_, [this](const std::string& refused) {
        return refused.starts_with(summary_.repositoryID + '\n');
    });
    setReopenProblem(std::nullopt);
}

void ProtectionModel::retryAfter(const RememberedBackup& backup) {
    if (repository_ || retrying_) return;
    for (std::size_t index = 0; index < waitingToReopen_.size(); ++index) {
        const RememberedBackup& waiting = waitingToReopen_[index];
        if (waiting.repositoryID == backup.repositoryID && waiting.path == backup.path) {
            retryInBackground(index + 1);
            return;
        }
    }
}

bool ProtectionModel::formLeftToReopen() const {
    const auto kind = phase_.kind();
    return (kind == Phase::Kind::closed || kind == Phase::Kind::failed) && recoveryKey_.empty() &&
           openTarget_.kind() == OpenTarget::Kind::folder && reopenLeftForm_ == reopenForm();
}

bool ProtectionModel::windowLeftToReopen() const {
    if (repository_ || choosingInWindow_) return false;
    // The list of remembered backups, with nothing asked of the person: what a start shows,
    // whatever was typed or chosen in a form the person has left.
    const bool atTheList = phase_.kind() == Phase::Kind::closed && !keyWantedFor_;
    return atTheList || formLeftToReopen();
}

void ProtectionModel::readKeyThen(const RememberedBackup& backup,
                                  std::function<void(KeyAndPlace)> then) {
    // The keyring is asked off this thread: one that is locked or does not answer never
    // holds the window.
    retrying_ = true;
    errands_.run([this, backup, then = std::move(then)] {
        KeyAndPlace found = readKeyAndPlace(backup, false);
        try {
            gate_.call([&] {
                retrying_ = false;
                if (!waitingToReopen(backup) || repository_) return;
                then(std::move(found));
            });
        } catch (const ModelGone&) {
        }
    });
}

void ProtectionModel::reopenWaiting() {
    const RememberedBackup backup = waitingToReopen_.front();
    const std::string name = ServerBackups::name(backup);
    const auto leaveWaiting = [this] { reopenLeftForm_ = reopenForm(); };
    if (backup.isOnServer()) {
        // Asked in the background, the list showing meanwhile: a server that does not
        // answer leaves the backup's row and the tray saying so, never a failure screen.
        leaveWaiting();
        retryInBackground();
        return;
    }
    if (const auto absent = absence(backup)) {
        tellReopenProblem(backup, absentSentence(name, *absent));
        leaveWaiting();
        retryAfter(backup);
        return;
    }
    readKeyThen(backup, [this, backup, name, leaveWaiting](KeyAndPlace found) mutable {
        if (!found.key.secret && found.key.state != SecretStore::Reading::State::none) {
            tellReopenProblem(backup, keySentence(name, found.key.state));
            leaveWaiting();
            retryAfter(backup);
            return;
        }
        if (!windowLeftToReopen()) {
            // The person began something meanwhile: tried in the background instead.
            retryInBackground();
            return;
        }
        // The key it is tried with, read off this thread, and never read again here.
        const std::optional<std::string> kept = found.key.secret;
        openRemembered(backup, std::move(found), [this, backup, name, leaveWaiting, kept] {
            if (phase_.kind() == Phase::Kind::open) return;
            if (keyWantedReason_) {
                tellReopenProblem(backup, wrongKeySentence(name));
                if (kept) refusedKeys_[waitingKey(backup)] = *kept;
            } else if (keyWantedFor_) {
                tellReopenProblem(backup, noKeySentence(name));
            } else {
                tellReopenProblem(
                    backup,
                    notOpenedSentence(name, phase_.kind() == Phase::Kind::failed ? phase_.failure()
                                                                                 : std::string()));
            }
            leaveWaiting();
            // The others are tried after it: one that opens runs its schedule.
            retryAfter(backup);
        });
    });
}

void ProtectionModel::retryInBackground(std::size_t from) {
    if (from >= waitingToReopen_.size()) return;
    const RememberedBackup backup = waitingToReopen_[from];
    const std::string name = ServerBackups::name(backup);
    if (const auto absent = absence(backup)) {
        tellReopenProblem(backup, absentSentence(name, *absent));
        retryInBackground(from + 1);
        return;
    }
    readKeyThen(backup, [this, backup, name](KeyAndPlace found) {
        if (!found.key.secret) {
            tellReopenProblem(backup, keySentence(name, found.key.state));
            retryAfter(backup);
            return;
        }
        const std::string key = *found.key.secret;
        // A key that did not open it is not tried again until the keyring holds another.
        if (const auto refused = refusedKeys_.find(waitingKey(backup));
            refused != refusedKeys_.end() && refused->second == key) {
            retryAfter(backup);
            return;
        }
        OpenRequest request{OpenTarget::folder(), {}, key};
        if (backup.isOnServer()) {
            if (!found.place || !found.place->target) {
                tellReopenProblem(backup, notOpenedSentence(name, found.place ? found.place->refusal
                                                                              : std::string()));
                retryAfter(backup);
                return;
            }
            request.target = std::move(*found.place->target);
        } else {
            request.path = reached(backup).second.value_or(backup.path);
        }
        tryInBackground(backup, std::move(request), key);
    });
}

void ProtectionModel::tryInBackground(const RememberedBackup& backup, OpenRequest request,
                                      const std::string& key) {
    const std::string name = ServerBackups::name(backup);
    const std::string path = request.path;
    const OpenTarget target = request.target;
    retrying_ = true;
    attemptOpening(
        std::move(request),
        [this, backup, path, target](Unlocking& opened) {
            retrying_ = false;
            if (!waitingToReopen(backup) || repository_) return;
            if (!windowLeftToReopen()) {
                // Whatever the person has begun meanwhile stays theirs, and the backup
                // opens once they are done; what kept it closed is gone, and the tray and
                // its row no longer say otherwise.
                clearReopenProblem(backup);
                return;
            }
            loginRefused_.erase(waitingKey(backup));
            if (backup.isOnServer()) {
                openFolders_.clear();
                setRepositoryPath({});
                setOpenTarget(target);
            } else {
                openFolders_ = reached(backup).first;
                setRepositoryPath(path);
                setOpenTarget(OpenTarget::folder());
            }
            setSourceFolder(backup.sourceFolder);
            takeOpened(opened, true);
        },
        [this, backup, name, key](const OpenRefusal& refusal) {
            retrying_ = false;
            if (!waitingToReopen(backup)) return;
            // Its row offers to type a new login.
            if (refusal.loginRefused)
                loginRefused_.insert(waitingKey(backup));
            else
                loginRefused_.erase(waitingKey(backup));
            // The notice and the backup's row say why; the window changes only where it
            // still shows what the last try left, never over what the person is doing.
            const bool windowLeft = windowLeftToReopen();
            if (refusal.wrongKey) {
                tellReopenProblem(backup, wrongKeySentence(name));
                refusedKeys_[waitingKey(backup)] = key;
                // A server's backup is asked for from its row, where Open brings the server
                // with it; the form asks for the newest one's key only.
                if (windowLeft && !backup.isOnServer() && !keyWantedFor_) {
                    setKeyWantedReason(localized(
                        "The key kept in this computer's keyring no longer opens this backup."));
                    setKeyWantedHasPassphrase(refusal.opensWithPassphrase);
                    setKeyWantedFor(name);
                    setPhase(Phase::closed());
                    reopenLeftForm_ = reopenForm();
                }
            } else {
                tellReopenProblem(backup, refusal.unreachable
                                              ? outOfReachSentence(name)
                                              : notOpenedSentence(name, refusal.sentence));
                if (windowLeft && phase_.kind() == Phase::Kind::failed &&
                    phase_.failure() != refusal.sentence)
                    setPhase(Phase::failed(refusal.sentence));
            }
            retryAfter(backup);
        });
}

ProtectionModel::ReopenForm ProtectionModel::reopenForm() const {
    return {repositoryPath_, sourceFolder_, keyWantedFor_};
}

void ProtectionModel::tellReopenProblem(const RememberedBackup& backup, std::string sentence) {
    // Said once for each backup and reason: a retry that meets the same reason stays quiet.
    std::string& told = reopenProblems_[waitingKey(backup)];
    if (told == sentence) return;
    told = sentence;
    showNewestReopenProblem();
    if (!noticeGathering_) {
        noticeGathering_ = new QTimer(this);
        noticeGathering_->setSingleShot(true);
        noticeGathering_->setInterval(openServices_.noticeGathering);
        connect(noticeGathering_, &QTimer::timeout, this, &ProtectionModel::postGatheredProblems);
    }
    // Each row says its own reason meanwhile; the notices say that there are some.
    if (noticeGathering_->isActive()) {
        gatheredProblems_.push_back(std::move(sentence));
        return;
    }
    services_.post(Notifications::Event::backupNotOpened(std::move(sentence)));
    noticeGathering_->start();
}

void ProtectionModel::postGatheredProblems() {
    // A pass over the waiting backups goes from one to the next without ever leaving an
    // attempt unfinished between them: while one is under way, the backups after it have
    // not been tried yet, and what they tell belongs to this notice, however long a busy
    // computer takes to try them.
    if (retrying_) {
        noticeGathering_->start();
        return;
    }
    if (gatheredProblems_.empty()) return;
    const auto gathered = std::exchange(gatheredProblems_, {});
    services_.post(Notifications::Event::backupNotOpened(
        gathered.size() == 1
            ? gathered.front()
            : localized("%@ more remembered backups are not open either, so they do not run. The "
                        "list of remembered backups says why for each.",
                        {Phrasing::grouped(gathered.size())})));
    // Whatever comes next is gathered in turn.
    noticeGathering_->start();
}

void ProtectionModel::clearReopenProblem(const RememberedBackup& backup) {
    reopenProblems_.erase(waitingKey(backup));
    showNewestReopenProblem();
}

void ProtectionModel::showNewestReopenProblem() {
    // The tray says the newest waiting backup's problem; every row says its own.
    for (const RememberedBackup& waiting : waitingToReopen_)
        if (const auto found = reopenProblems_.find(waitingKey(waiting));
            found != reopenProblems_.end()) {
            setReopenProblem(found->second);
            return;
        }
    setReopenProblem(std::nullopt);
}

std::optional<std::string> ProtectionModel::relocate(const RememberedBackup& backup,
                                                     const std::string& folder) {
    // A bucket or a server is not found again in a folder.
    if (backup.isOnServer()) return localized("That folder does not hold a Tandrel backup.");
    const auto config = BackupFolders::readConfig(folder);
    if (!config) return localized("That folder does not hold a Tandrel backup.");
    if (Hex::encode(config->repositoryID) != backup.repositoryID)
        return localized("That folder holds a different backup.");

    RememberedBackup moved = backup;
    moved.path = folder;
    moved.volume = VolumeIdentity::read(BackupFolders::standardized(folder));
    moved.backupBookmark.reset();
    try {
        moved.backupBookmark = FolderAccess::remember(BackupFolders::standardized(folder));
    } catch (const FolderAccess::Error&) {
        // Kept without a bookmark: reopened by its path.
    }
    // Found elsewhere: the entry moves rather than a second one being added.
    remembered.forget(backup.repositoryID, backup.path);
    remembered.remember(moved);
    openRemembered(moved);
    return std::nullopt;
}

std::optional<RememberedBackup> ProtectionModel::scheduledPlace(
    const std::string& id, const StoredSchedule& stored) const {
    for (const RememberedBackup& backup : remembered.all()) {
        if (backup.repositoryID != id) continue;
        // A record kept before its place was is of the place opened last, the newest.
        if (!stored.place) return backup;
        if (backup.isOnServer() == stored.placeOnServer && placeName(backup) == *stored.place)
            return backup;
    }
    return std::nullopt;
}

std::optional<BackupSchedule::Standing> ProtectionModel::standing(const RememberedBackup& backup,
                                                                  Date date) const {
    // The schedule is of one place of the backup: another place of it has not had those
    // backups, or not only those.
    const auto stored =
        storedRecord<StoredSchedule>(environment_.defaults, "schedule." + backup.repositoryID);
    if (!stored) return std::nullopt;
    const auto scheduled = scheduledPlace(backup.repositoryID, *stored);
    if (!scheduled || scheduled->isOnServer() != backup.isOnServer() ||
        placeName(*scheduled) != placeName(backup))
        return std::nullopt;
    return stored->schedule.standing(date);
}

}  // namespace tandrel::model
