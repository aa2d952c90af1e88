#include "app/model/opening/ServerBackups.hpp"

#include "app/model/opening/BackupFolders.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/wording/LocalizedText.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

namespace tandrel::model::ServerBackups {
namespace {

// The keyring account of a remembered backup's login: its own, beside the one a copy
// location on the same place keeps, so that forgetting one never takes the other's.
constexpr std::string_view accountPrefix = "app.tandrel.backup.";

std::string webdavAccount(const WebDAVDestination::Configuration& configuration) {
    return std::string(accountPrefix) + configuration.accountKey();
}

std::string objectStoreAccount(const S3Destination::Configuration& configuration) {
    return std::string(accountPrefix) + "s3." + configuration.accountKey();
}

}  // namespace

Place placeOf(const RememberedBackup& backup) {
    Place place;
    if (!backup.server) return place;
    const JSON stored = JSON::parse(*backup.server, nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return place;
    try {
        const auto decoding = SettingsJSON::decoding(stored);
        if (const auto webdav = decoding.ifPresent("webdav"))
            place.webdav = webdav->decode<WebDAVDestination::Configuration>();
        else if (const auto store = decoding.ifPresent("objectStore"))
            place.objectStore = store->decode<S3Destination::Configuration>();
    } catch (const DecodingError&) {
        return {};
    }
    return place;
}

namespace {

std::string unreadablePlace() {
    return localized(
        "This computer's settings no longer say where this backup's server is. Open it again "
        "with “It's in a Bucket or on a Server...”.");
}

std::string noLogin(const std::string& label) {
    return localized(
        "This computer's keyring holds no login for “%@”. Open the backup again with “It's in a "
        "Bucket or on a Server...” and type it.",
        {label});
}

}  // namespace

std::string place(const OpenTarget& target) {
    const auto encoding = SettingsJSON::encoding();
    JSON place = JSON::object();
    if (const auto* server = target.webdavValues())
        place["webdav"] = encoding.encode(server->configuration);
    else if (const auto* store = target.objectStoreValues())
        place["objectStore"] = encoding.encode(store->configuration);
    return place.dump();
}

std::optional<std::string> loginText(const OpenTarget& target) {
    // As a copy location keeps it: the user name, a line feed, the password; or the
    // bucket's keys encoded.
    if (const auto* server = target.webdavValues())
        return server->username + "\n" + server->password;
    if (const auto* store = target.objectStoreValues()) return store->credentials.encoded();
    return std::nullopt;
}

bool keepLogin(const OpenTarget& target, SecretStore& secrets, std::stop_token stop) {
    const auto login = loginText(target);
    if (!login) return false;
    try {
        if (const auto* server = target.webdavValues())
            secrets.save(*login, webdavAccount(server->configuration), stop);
        else
            secrets.save(*login, objectStoreAccount(target.objectStoreValues()->configuration),
                         stop);
        return true;
    } catch (const std::exception&) {
        // The backup is open all the same; the next start says that the login is missing.
    }
    return false;
}

namespace {

// The account a copy location at the target's place keeps its login under.
std::string copyAccount(const OpenTarget& target) {
    if (const auto* server = target.webdavValues()) return server->configuration.accountKey();
    return S3Credentials::account(target.objectStoreValues()->configuration.accountKey());
}

}  // namespace

void replaceCopyLogin(const OpenTarget& target, SecretStore& secrets, std::stop_token stop) {
    const auto login = loginText(target);
    if (!login) return;
    const std::string account = copyAccount(target);
    try {
        const auto kept = secrets.secret(account);
        if (kept && *kept != *login) secrets.save(*login, account, stop);
    } catch (const std::exception&) {
        // The copy then reads as refusing the login, and takes a new one from its row.
    }
}

void keepCopyLogin(const RememberedBackup& backup, SecretStore& secrets, std::stop_token stop) {
    if (!backup.isOnServer()) return;
    try {
        const auto reached = reach(backup, secrets);
        if (!reached.target) return;
        const std::string account = copyAccount(*reached.target);
        if (!secrets.secret(account)) secrets.save(*loginText(*reached.target), account, stop);
    } catch (const std::exception&) {
        // The copy then says that its keys are not in the keyring.
    }
}

void forgetLogin(const RememberedBackup& backup, SecretStore& secrets, std::stop_token stop) {
    try {
        for (const std::string& account : loginAccounts(backup))
            secrets.forget(account, stop);
    } catch (const std::exception&) {
        // Forgotten from the list all the same.
    }
}

std::vector<std::string> loginAccounts(const RememberedBackup& backup) {
    const Place place = placeOf(backup);
    std::vector<std::string> accounts;
    if (place.webdav) accounts.push_back(webdavAccount(*place.webdav));
    if (place.objectStore) accounts.push_back(objectStoreAccount(*place.objectStore));
    return accounts;
}

Reached reach(const RememberedBackup& backup, const SecretStore& secrets) {
    const Place place = placeOf(backup);
    if (place.webdav) {
        const auto login = secrets.secret(webdavAccount(*place.webdav));
        const auto split = login ? login->find('\n') : std::string::npos;
        if (split == std::string::npos) return {std::nullopt, noLogin(place.webdav->label())};
        return {
            OpenTarget::webdav({*place.webdav, login->substr(0, split), login->substr(split + 1)}),
            {}};
    }
    if (place.objectStore) {
        const auto kept = secrets.secret(objectStoreAccount(*place.objectStore));
        const auto credentials = kept ? S3Credentials::decoded(*kept) : std::nullopt;
        if (!credentials) return {std::nullopt, noLogin(place.objectStore->label())};
        return {OpenTarget::objectStore({*place.objectStore, *credentials}), {}};
    }
    return {std::nullopt, unreadablePlace()};
}

std::optional<OpenTarget> withLogin(const RememberedBackup& backup, const std::string& user,
                                    const std::string& secret) {
    const Place place = placeOf(backup);
    if (place.webdav) return OpenTarget::webdav({*place.webdav, user, secret});
    if (place.objectStore)
        return OpenTarget::objectStore({*place.objectStore, {user, secret, std::nullopt}});
    return std::nullopt;
}

bool onWebDAV(const RememberedBackup& backup) {
    return placeOf(backup).webdav.has_value();
}

std::string name(const RememberedBackup& backup) {
    // A server's entry is named by its label, which no folder name is cut from.
    return backup.isOnServer() ? backup.path : BackupFolders::folderName(backup.path);
}

bool outOfReach(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError& error) {
        // A name that does not resolve is most often a network that is not there.
        return error.mayPass() || error.kind() == TransportError::Kind::cannotFindHost;
    } catch (const StorageServiceFailure& error) {
        return error.mayPass();
    } catch (const DestinationError& error) {
        return error.kind() == DestinationError::Kind::unavailable;
    } catch (...) {
    }
    return false;
}

bool loginRefused(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const StorageServiceFailure& error) {
        return error.trouble() == StorageServiceFailure::Trouble::refused;
    } catch (...) {
    }
    return false;
}

}  // namespace tandrel::model::ServerBackups
