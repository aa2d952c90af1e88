// The backups this computer opened before: reopening one through its bookmarks with
// the key kept in the keyring, pointing one at the folder it was moved to, and how
// one's schedule stands without opening it. A remembered folder is reopened from its
// folder whatever was chosen before; a bucket or a server from its own place.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"

#include <algorithm>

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
    openRemembered(backup, {});
}

void ProtectionModel::openRemembered(const RememberedBackup& backup, std::function<void()> ended) {
    if (backup.isOnServer()) {
        openRememberedOnServer(backup, std::move(ended));
        return;
    }
    auto [folders, resolvedBackup] = reached(backup);
    openFolders_ = std::move(folders);
    setRepositoryPath(resolvedBackup.value_or(backup.path));
    setSourceFolder(backup.sourceFolder);
    setOpenTarget(OpenTarget::folder());
    const std::string name = BackupFolders::folderName(backup.path);
    if (const auto key = secrets.secret(backup.repositoryID)) {
        setRecoveryKey(*key);
        openNow(true, std::move(ended), name);
        return;
    }
    setKeyWantedHasPassphrase(BackupFolders::opensWithPassphrase(repositoryPath_));
    setKeyWantedReason(std::nullopt);
    setKeyWantedFor(name);
    setPhase(Phase::closed());
    if (ended) ended();
}

void ProtectionModel::reopenAtStart() {
    const auto backups = remembered.all();
    if (backups.empty()) return;
    waitingToReopen_ = backups.front();
    reopenWaiting();
}

void ProtectionModel::retryReopen() {
    if (!waitingToReopen_) return;
    const auto listed = remembered.all();
    const bool stillRemembered =
        std::any_of(listed.begin(), listed.end(),
                    [this](const RememberedBackup& backup) { return waitingToReopen(backup); });
    if (!stillRemembered) {
        // Forgotten meanwhile: nothing is waiting, and nothing is said about it.
        waitingToReopen_.reset();
        setReopenProblem(std::nullopt);
        return;
    }
    // Tried every minute whatever the person does meanwhile; what they are doing in the
    // window is only never replaced (retryInBackground). A key that did not open it is
    // not tried again until the keyring holds another.
    if (keyWantedReason_ || retrying_ || repository_) return;
    retryInBackground();
}

bool ProtectionModel::waitingToReopen(const RememberedBackup& backup) const {
    return waitingToReopen_ && waitingToReopen_->repositoryID == backup.repositoryID &&
           waitingToReopen_->path == backup.path;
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

void ProtectionModel::reopenWaiting() {
    const RememberedBackup backup = *waitingToReopen_;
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
        tellReopenProblem(absentSentence(name, *absent));
        leaveWaiting();
        return;
    }
    openRemembered(backup, [this, name, leaveWaiting] {
        if (phase_.kind() == Phase::Kind::open) return;
        if (keyWantedReason_)
            tellReopenProblem(wrongKeySentence(name));
        else if (keyWantedFor_)
            tellReopenProblem(noKeySentence(name));
        else
            tellReopenProblem(notOpenedSentence(
                name, phase_.kind() == Phase::Kind::failed ? phase_.failure() : std::string()));
        leaveWaiting();
    });
}

void ProtectionModel::retryInBackground() {
    const RememberedBackup backup = *waitingToReopen_;
    const std::string name = ServerBackups::name(backup);
    if (const auto absent = absence(backup)) {
        tellReopenProblem(absentSentence(name, *absent));
        return;
    }
    const auto key = secrets.secret(backup.repositoryID);
    if (!key) {
        tellReopenProblem(noKeySentence(name));
        return;
    }
    OpenRequest request{OpenTarget::folder(), {}, *key};
    if (backup.isOnServer()) {
        auto place = ServerBackups::reach(backup, secrets);
        if (!place.target) {
            tellReopenProblem(notOpenedSentence(name, place.refusal));
            return;
        }
        request.target = std::move(*place.target);
    } else {
        request.path = reached(backup).second.value_or(backup.path);
    }
    const std::string path = request.path;
    const OpenTarget target = request.target;
    retrying_ = true;
    attemptOpening(
        std::move(request),
        [this, backup, path, target](Unlocking& opened) {
            retrying_ = false;
            if (!waitingToReopen(backup)) return;
            if (!windowLeftToReopen()) {
                // Whatever the person has begun meanwhile stays theirs, and the backup
                // opens once they are done; what kept it closed is gone, and the tray and
                // its row no longer say otherwise.
                setReopenProblem(std::nullopt);
                return;
            }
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
        [this, backup, name](const OpenRefusal& refusal) {
            retrying_ = false;
            if (!waitingToReopen(backup)) return;
            // The notice and the backup's row say why; the window changes only where it
            // still shows what the last try left, never over what the person is doing.
            const bool windowLeft = windowLeftToReopen();
            if (refusal.wrongKey) {
                tellReopenProblem(wrongKeySentence(name));
                // Not tried again until the keyring holds another key.
                setKeyWantedReason(localized(
                    "The key kept in this computer's keyring no longer opens this backup."));
                // A server's backup is asked for from its row, where Open brings the server
                // with it.
                if (!windowLeft || backup.isOnServer()) return;
                setKeyWantedHasPassphrase(refusal.opensWithPassphrase);
                setKeyWantedFor(name);
                setPhase(Phase::closed());
                reopenLeftForm_ = reopenForm();
                return;
            }
            tellReopenProblem(refusal.unreachable ? outOfReachSentence(name)
                                                  : notOpenedSentence(name, refusal.sentence));
            if (windowLeft && phase_.kind() == Phase::Kind::failed &&
                phase_.failure() != refusal.sentence)
                setPhase(Phase::failed(refusal.sentence));
        });
}

ProtectionModel::ReopenForm ProtectionModel::reopenForm() const {
    return {repositoryPath_, sourceFolder_, keyWantedFor_};
}

void ProtectionModel::tellReopenProblem(std::string sentence) {
    // Said once for each reason: a retry that meets the same reason stays quiet.
    if (reopenProblem_ == sentence) return;
    setReopenProblem(sentence);
    services_.post(Notifications::Event::backupNotOpened(std::move(sentence)));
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

std::optional<BackupSchedule::Standing> ProtectionModel::standing(const RememberedBackup& backup,
                                                                  Date date) const {
    const auto stored = environment_.defaults.value("schedule." + backup.repositoryID);
    if (!stored) return std::nullopt;
    try {
        return SettingsJSON::decoding(*stored).decode<BackupSchedule>().standing(date);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tandrel::model
