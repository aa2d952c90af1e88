/*
 * Keeps, finds and removes secrets through the Secret Service, addressing each item by its pair of
 * service and account. Every keyring call builds its own SecretServiceKeyring, so the store holds
 * nothing but its service name and its timeout. The overloads without a stop token pass an empty
 * one to those that take it. Reading ends in lookup, which answers nothing on a keyring error;
 * read asks for presence first, so that a missing item, a locked keyring and silence are told
 * apart. Only save turns a refusal into an exception.
 */
#include "storage/KeyringSecretStore.hpp"

#include "core/util/UTF8.hpp"
#include "platform/keyring/SecretServiceKeyring.hpp"
#include "storage/StorageText.hpp"

#include <algorithm>

namespace tandrel {
namespace {

// Saving, reading and forgetting must all ask with these same two attributes, or an item saved
// would not be found again.
SecretServiceKeyring::Attributes query(const std::string& service, const std::string& account) {
    return {{"service", service}, {"account", account}};
}

}  // namespace

using StoreError = KeyringSecretStore::StoreError;

StoreError StoreError::couldNotSave(std::int32_t status, const std::string& message) {
    // Status 5 with the message "denied" ends the text in "(5: denied)"; without a message it ends
    // in "(5)".
    const std::string detail = message.empty() ? std::string() : ": " + message;
    return StoreError(status, StorageText::localized("the keyring refused to store it (%lld%@)",
                                                     {status, detail}));
}

KeyringSecretStore::KeyringSecretStore(std::string service, std::chrono::milliseconds timeout)
    : service(std::move(service)), timeout_(timeout) {}

void KeyringSecretStore::save(const std::string& secret, const std::string& account) {
    save(secret, account, {});
}

void KeyringSecretStore::save(const std::string& secret, const std::string& account,
                              std::stop_token stop) {
    const SecretServiceKeyring keyring(std::string(schemaName), timeout_);
    // The store replaces the item of the default collection in one step, so that a save
    // refused or given up leaves the secret it was to replace; only once the new one is
    // kept do the store's older items in other collections go.
    try {
        keyring.store(
            query(service, account), account + " (" + service + ")",
            std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()), stop);
    } catch (const KeyringError& error) {
        throw StoreError::couldNotSave(error.code(), error.message());
    }
    try {
        keyring.clearOutsideDefault(query(service, account), stop);
    } catch (const KeyringError&) {
        // The new secret is kept; an older item left elsewhere is replaced at the next save.
    }
}

std::optional<std::string> KeyringSecretStore::lookup(const std::string& account,
                                                      std::chrono::milliseconds timeout,
                                                      std::stop_token stop) const {
    try {
        const auto bytes = SecretServiceKeyring(std::string(schemaName), timeout)
                               .lookup(query(service, account), std::move(stop));
        // Bytes that are not valid UTF-8 count as no secret here, and read then tells them as
        // notAnswering.
        if (!bytes || !UTF8::isValid(*bytes)) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    } catch (const KeyringError&) {
        return std::nullopt;
    }
}

std::optional<std::string> KeyringSecretStore::secret(const std::string& account) const {
    return lookup(account, timeout_, {});
}

std::optional<std::string> KeyringSecretStore::unlocked(const std::string& account,
                                                        std::stop_token stop) const {
    // The longer wait wins: the default store waits 120 seconds instead of 30, and one made with
    // 200 keeps its 200.
    return lookup(account, std::max(timeout_, unlockTimeout), std::move(stop));
}

SecretStore::Reading KeyringSecretStore::read(const std::string& account) const {
    return read(account, {});
}

SecretStore::Reading KeyringSecretStore::read(const std::string& account,
                                              std::stop_token stop) const {
    SecretServiceKeyring::Presence presence;
    try {
        // The shorter wait wins, as presence asks the person nothing: 5 seconds for the default
        // store, 2 for one made with 2.
        presence = SecretServiceKeyring(std::string(schemaName), std::min(timeout_, answerTimeout))
                       .presence(query(service, account), stop);
    } catch (const KeyringError&) {
        return {std::nullopt, Reading::State::notAnswering};
    }
    if (!presence.found) return {std::nullopt, Reading::State::none};
    if (presence.locked) return {std::nullopt, Reading::State::locked};
    // The item was there a moment ago, so a lookup that now finds nothing is told as notAnswering,
    // not as none.
    auto kept = lookup(account, timeout_, std::move(stop));
    const auto state = kept ? Reading::State::kept : Reading::State::notAnswering;
    return {std::move(kept), state};
}

void KeyringSecretStore::forget(const std::string& account) noexcept {
    forget(account, {});
}

void KeyringSecretStore::forget(const std::string& account, std::stop_token stop) noexcept {
    try {
        const SecretServiceKeyring keyring(std::string(schemaName), timeout_);
        // Each pass has its own try, so a failure to clear this store's schema does not stop the
        // pass over any schema.
        for (const bool ofAnySchema : {false, true}) {
            try {
                keyring.clear(query(service, account), ofAnySchema, stop);
            } catch (const KeyringError&) {
            }
        }
    } catch (...) {
        // Nothing to report: forgetting never fails visibly.
    }
}

}  // namespace tandrel
