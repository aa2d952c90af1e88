// A backup in a bucket or on a server is remembered as a folder backup is, reopened
// at the start with the login the keyring keeps for it, and forgotten with that login.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "core/wording/LocalizedText.hpp"

#include <set>

namespace tandrel::model {
namespace {

// Why a server's backup cannot be opened when the keyring that keeps its login and key
// stayed locked or does not answer.
std::string keyringUnreadSentence(const std::string& name, SecretStore::Reading::State state) {
    if (state == SecretStore::Reading::State::locked)
        return localized(
            "This computer's keyring stayed locked, so the login and key kept there for “%@” "
            "could not be read. Unlock the keyring, then open the backup again.",
            {name});
    return localized(
        "This computer's keyring does not answer, so the login and key kept there for “%@” "
        "cannot be read now. Open the backup again in a moment.",
        {name});
}

}  // namespace

void ProtectionModel::rememberOnServer(const OpenTarget& server) {
    RememberedBackup entry;
    entry.repositoryID = summary_.repositoryID;
    // Named by its label: what the person knows it by, and never a folder's path.
    entry.path = server.summary().value_or(std::string());
    entry.sourceFolder = sourceFolder_;
    entry.lastOpened = environment_.clock.now();
    entry.lastBackup = newestBackup();
    entry.server = ServerBackups::place(server);
    // A keyring that refuses the login leaves the entry all the same: the next start
    // then says that the login is missing, rather than forgetting the backup. Kept off
    // this thread: the keyring may not answer.
    keyringWrites_.run([&secrets = secrets, server](std::stop_token stop) {
        ServerBackups::keepLogin(server, secrets, std::move(stop));
    });
    remembered.remember(entry);
}

void ProtectionModel::openRememberedOnServer(const RememberedBackup& backup, KeyAndPlace found,
                                             std::function<void()> ended) {
    openFolders_.clear();
    setSourceFolder(backup.sourceFolder);
    // Never a folder: no path is left that a later opening could take for one.
    setRepositoryPath({});
    const std::string name = ServerBackups::name(backup);
    if (!found.place || !found.place->target) {
        setOpenTarget(OpenTarget::folder());
        setPhase(Phase::failed(found.place ? found.place->refusal
                                           : keyringUnreadSentence(name, found.key.state)));
        if (ended) ended();
        return;
    }
    setOpenTarget(*found.place->target);
    // However it ends, the open form is left for folders again, as the person left it;
    // a refused login leaves its row offering to type a new one.
    auto done = [this, backup, ended = std::move(ended)] {
        if (phase_.kind() != Phase::Kind::open && !keyWantedFor_)
            setOpenTarget(OpenTarget::folder());
        if (phase_.kind() == Phase::Kind::failed && lastRefusedLogin_)
            loginRefused_.insert(waitingKey(backup));
        else if (phase_.kind() != Phase::Kind::closed)
            loginRefused_.erase(waitingKey(backup));
        if (ended) ended();
    };
    if (found.key.secret) {
        setRecoveryKey(*found.key.secret);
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

void ProtectionModel::giveNewLogin(const RememberedBackup& backup, const std::string& user,
                                   const std::string& secret,
                                   std::function<void(std::optional<std::string>)> done) {
    auto target = ServerBackups::withLogin(backup, user, secret);
    if (!target) {
        done(ServerBackups::reach(backup, secrets).refusal);
        return;
    }
    // The key is read off this thread, as at the row's Open.
    errands_.run([this, backup, target = std::move(*target), done = std::move(done)]() mutable {
        const auto key = secrets.read(backup.repositoryID);
        try {
            gate_.call([&] { tryNewLogin(backup, std::move(target), key, std::move(done)); });
        } catch (const ModelGone&) {
        }
    });
}

void ProtectionModel::tryNewLogin(const RememberedBackup& backup, OpenTarget target,
                                  const SecretStore::Reading& key,
                                  std::function<void(std::optional<std::string>)> done) {
    const std::string name = ServerBackups::name(backup);
    const auto takeTarget = [this, backup, target] {
        openFolders_.clear();
        setRepositoryPath({});
        setSourceFolder(backup.sourceFolder);
        setOpenTarget(target);
    };
    if (!key.secret) {
        // The open form asks for the key with the new login chosen; the login is kept
        // only once the backup opens with both.
        takeTarget();
        setKeyWantedHasPassphrase(std::nullopt);
        setKeyWantedReason(std::nullopt);
        setKeyWantedFor(name);
        setPhase(Phase::closed());
        done(std::nullopt);
        return;
    }
    const bool webdav = target.kind() == OpenTarget::Kind::webdav;
    attemptOpening(
        {target, {}, *key.secret},
        [this, backup, target, takeTarget, done](Unlocking& opened) {
            // Opened with it: taking it keeps the new login in the keyring, in place of
            // the old one, for the backup and for a copy kept at the same place.
            loginRefused_.erase(waitingKey(backup));
            clearReopenProblem(backup);
            takeTarget();
            takeOpened(opened, true);
            keyringWrites_.run(
                [&secrets = environment_.applicationSecrets, target](std::stop_token stop) {
                    ServerBackups::replaceCopyLogin(target, secrets, std::move(stop));
                });
            done(std::nullopt);
        },
        [webdav, done](const OpenRefusal& refusal) {
            if (!refusal.loginRefused) {
                done(refusal.sentence);
                return;
            }
            done(localized(webdav ? "The server refused this login too, so the login kept before "
                                    "stays. Check the user name and the password, then try again."
                                  : "The server refused these keys too, so the keys kept before "
                                    "stay. Check the access key ID and the secret access key, then "
                                    "try again."));
        });
}

void ProtectionModel::forgetRemembered(const RememberedBackup& backup) {
    using Removal = ForgottenKeys::Removal;
    remembered.forget(backup.repositoryID, backup.path);
    // The key opens every copy of the backup: kept while one is still listed.
    const bool lastPlace = !remembered.contains(backup.repositoryID);
    std::vector<Removal> removals;
    if (lastPlace) removals.push_back({Removal::Of::key, backup.repositoryID});
    for (std::string& account : ServerBackups::loginAccounts(backup))
        removals.push_back({Removal::Of::login, std::move(account)});
    // With its last place go the backup's settings and the logins of its copies that no
    // other remembered backup's copies take.
    if (lastPlace) {
        std::vector<std::string> copyLogins =
            Locations::savedLoginAccounts(environment_.defaults, backup.repositoryID);
        // Each other backup's list read once, however many places of it are remembered.
        std::set<std::string> others;
        for (const RememberedBackup& other : remembered.all())
            others.insert(other.repositoryID);
        for (const std::string& other : others)
            for (const std::string& account :
                 Locations::savedLoginAccounts(environment_.defaults, other))
                std::erase(copyLogins, account);
        for (std::string& account : copyLogins)
            removals.push_back({Removal::Of::copyLogin, std::move(account)});
        forgetSettings(backup.repositoryID);
    }
    // Owed in the settings before the keyring is asked: a keyring that is locked or does
    // not answer, or a quit before it answered, then only delays them. Where the settings
    // cannot take them, they are still removed now if the keyring lets them.
    const bool owed = ForgottenKeys::owe(environment_.defaults, removals);
    queueForgottenKeyRemoval(owed ? std::vector<Removal>() : std::move(removals));
    if (waitingToReopen(backup)) {
        std::erase_if(waitingToReopen_, [&](const RememberedBackup& waiting) {
            return waiting.repositoryID == backup.repositoryID && waiting.path == backup.path;
        });
        clearReopenProblem(backup);
        refusedKeys_.erase(waitingKey(backup));
    }
    loginRefused_.erase(waitingKey(backup));
}

void ProtectionModel::removeForgottenKeys() {
    if (ForgottenKeys::owed(environment_.defaults).empty()) {
        setForgottenKeysWaiting(std::nullopt);
        return;
    }
    queueForgottenKeyRemoval({});
}

void ProtectionModel::queueForgottenKeyRemoval(std::vector<ForgottenKeys::Removal> alsoThese) {
    // One pass waiting is enough: it reads the record when it begins. Passes asked while
    // the keyring hangs never pile up behind it.
    if (alsoThese.empty() && writeReports_.removalQueued.exchange(true)) return;
    // Off this thread, after whatever was kept before: the keyring may not answer.
    keyringWrites_.run([this, rememberedKey = remembered.key,
                        alsoThese = std::move(alsoThese)](std::stop_token stop) {
        if (alsoThese.empty()) writeReports_.removalQueued = false;
        const auto outcome =
            ForgottenKeys::removeOwed(environment_.defaults, rememberedKey, secrets,
                                      environment_.applicationSecrets, stop, alsoThese);
        if (stop.stop_requested()) return;
        std::scoped_lock lock(writeReports_.mutex);
        if (!writeReports_.open) return;
        QMetaObject::invokeMethod(
            this, [this, sentence = outcome.sentence()] { setForgottenKeysWaiting(sentence); },
            Qt::QueuedConnection);
    });
}

void ProtectionModel::forgetSettings(const std::string& repositoryID) {
    // Every setting kept for one backup is kept under one of these, followed by its ID.
    static constexpr std::string_view prefixes[] = {
        "sources.",     "schedule.",  "verification.", "verified.",         "window.",
        "keyReminder.", "locations.", "rotation.",     "removedLocations.", "keyRemovalsWaiting."};
    for (const std::string_view prefix : prefixes) {
        try {
            environment_.defaults.set(std::string(prefix) + repositoryID, nullptr);
        } catch (const UserDefaultsError&) {
            // Left as it was: settings that cannot be written keep the rest as they are.
        }
    }
}

}  // namespace tandrel::model
