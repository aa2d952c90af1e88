#pragma once
// A backup in a bucket or on a WebDAV server, remembered as a folder backup is: where it
// is (the bucket's or server's configuration, never a secret) in the remembered list,
// and the login or keys it is reached with in the keyring, under an account of its own
// so that forgetting it leaves every copy location's login alone.

#include "app/model/central/ModelRecords.hpp"
#include "storage/RememberedBackups.hpp"
#include "storage/SecretStore.hpp"

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel::model::ServerBackups {

// The remembered record of where the target's backup is: compact JSON text.
std::string place(const OpenTarget& target);

// The text a login is kept as in the keyring: the user name, a line feed and the password
// for a WebDAV server, the keys encoded for a bucket; nothing for a folder.
std::optional<std::string> loginText(const OpenTarget& target);
// Keeps the target's login or keys for the next start; false when the keyring refused
// or `stop` was asked to stop first.
bool keepLogin(const OpenTarget& target, SecretStore& secrets, std::stop_token stop = {});
// Where a copy location at the target's own place keeps a login in `secrets` (the copy
// kept for when the backup's original is opened again), replaces it with the target's:
// the place takes that one now, and the one it refused is kept nowhere. Nothing where no
// copy keeps one; a keyring that refuses leaves the copy's as it was.
void replaceCopyLogin(const OpenTarget& target, SecretStore& secrets, std::stop_token stop = {});
// Where a copy location at the remembered backup's place keeps no login, keeps there the
// one kept for the backup, so the place, listed as a copy, is reached with it. Nothing
// for a folder, or where the copy keeps one already (the newer of the two).
void keepCopyLogin(const RememberedBackup& backup, SecretStore& secrets, std::stop_token stop = {});
// Removes what keepLogin kept for the remembered backup; nothing for a folder.
void forgetLogin(const RememberedBackup& backup, SecretStore& secrets, std::stop_token stop = {});
// The keyring accounts keepLogin keeps the remembered backup's login under; nothing for a
// folder, or when the settings no longer say where it is.
std::vector<std::string> loginAccounts(const RememberedBackup& backup);

// The target of a remembered backup on a server, with its login from the keyring; or,
// when it cannot be made, the sentence that says why.
struct Reached {
    std::optional<OpenTarget> target;
    std::string refusal;
};
Reached reach(const RememberedBackup& backup, const SecretStore& secrets);

// The target of a remembered backup on a server with a login the person typed in place
// of the kept one: a user name and password for a WebDAV server, an access key ID and
// secret access key for a bucket; nothing when the settings no longer say where it is.
std::optional<OpenTarget> withLogin(const RememberedBackup& backup, const std::string& user,
                                    const std::string& secret);
// Where the remembered backup on a server is (never a secret); both empty for a folder,
// or when the settings no longer say.
struct Place {
    std::optional<WebDAVDestination::Configuration> webdav;
    std::optional<S3Destination::Configuration> objectStore;
};
Place placeOf(const RememberedBackup& backup);
// Whether the remembered backup is on a WebDAV server (rather than in a bucket).
bool onWebDAV(const RememberedBackup& backup);

// The name the person knows the backup by: the folder's name, or the bucket's or
// server's label.
std::string name(const RememberedBackup& backup);

// Whether a failure means the bucket or server did not answer now (no connection, no
// answer in time), rather than answering with a refusal.
bool outOfReach(const std::exception_ptr& failure);
// Whether a failure means the bucket or server refused the login or the keys.
bool loginRefused(const std::exception_ptr& failure);

}  // namespace tandrel::model::ServerBackups
