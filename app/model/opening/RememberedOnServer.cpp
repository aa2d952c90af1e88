// A backup in a bucket or on a server is remembered as a folder backup is, reopened
// at the start with the login the keyring keeps for it, and forgotten with that login.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/ServerBackups.hpp"

namespace tandrel::model {

void ProtectionModel::rememberOnServer(const OpenTarget& server) {
    RememberedBackup entry;
    entry.repositoryID = summary_.repositoryID;
    // Named by its label: what the person knows it by, and never a folder's path.
    entry.path = server.summary().value_or(std::string());
    entry.sourceFolder = sourceFolder_;
    entry.lastOpened = environment_.clock.now();
    entry.server = ServerBackups::place(server);
    // A keyring that refuses the login leaves the entry all the same: the next start
    // then says that the login is missing, rather than forgetting the backup.
    ServerBackups::keepLogin(server, secrets);
    remembered.remember(entry);
}

void ProtectionModel::openRememberedOnServer(const RememberedBackup& backup,
                                             std::function<void()> ended) {
    openFolders_.clear();
    setSourceFolder(backup.sourceFolder);
    // Never a folder: no path is left that a later opening could take for one.
    setRepositoryPath({});
    const std::string name = ServerBackups::name(backup);
    auto reached = ServerBackups::reach(backup, secrets);
    if (!reached.target) {
        setOpenTarget(OpenTarget::folder());
        setPhase(Phase::failed(reached.refusal));
        if (ended) ended();
        return;
    }
    setOpenTarget(*reached.target);
    // However it ends, the open form is left for folders again, as the person left it.
    auto done = [this, ended = std::move(ended)] {
        if (phase_.kind() != Phase::Kind::open && !keyWantedFor_)
            setOpenTarget(OpenTarget::folder());
        if (ended) ended();
    };
    if (const auto key = secrets.secret(backup.repositoryID)) {
        setRecoveryKey(*key);
        openNow(true, std::move(done), name);
        return;
    }
    // The open form asks for the key, with the server chosen beside it.
    setKeyWantedHasPassphrase(std::nullopt);
    setKeyWantedReason(std::nullopt);
    setKeyWantedFor(name);
    setPhase(Phase::closed());
    done();
}

void ProtectionModel::forgetRemembered(const RememberedBackup& backup) {
    remembered.forget(backup.repositoryID, backup.path);
    // The key opens every copy of the backup: kept while one is still listed.
    if (!remembered.contains(backup.repositoryID)) secrets.forget(backup.repositoryID);
    if (backup.isOnServer()) ServerBackups::forgetLogin(backup, secrets);
    if (waitingToReopen(backup)) {
        std::erase_if(waitingToReopen_, [&](const RememberedBackup& waiting) {
            return waiting.repositoryID == backup.repositoryID && waiting.path == backup.path;
        });
        clearReopenProblem(backup);
        refusedKeys_.erase(waitingKey(backup));
    }
}

}  // namespace tandrel::model
