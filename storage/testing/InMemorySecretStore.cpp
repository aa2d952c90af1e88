/*
 * Keeps each account's secret in a map under one mutex, and can be told to turn saves away with
 * the keyring store's own error.
 */
#include "storage/testing/InMemorySecretStore.hpp"

#include "storage/KeyringSecretStore.hpp"

namespace tandrel {

void InMemorySecretStore::save(const std::string& secret, const std::string& account) {
    const std::lock_guard lock(mutex_);
    // Checked before the map is touched, so a refused save leaves the account's earlier secret in
    // place.
    if (refusing_)
        throw KeyringSecretStore::StoreError::couldNotSave(
            -1, "The name org.freedesktop.secrets was not provided by any .service files");
    secrets_.insert_or_assign(account, secret);
}

void InMemorySecretStore::setRefusing(bool refusing) {
    const std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

std::optional<std::string> InMemorySecretStore::secret(const std::string& account) const {
    const std::lock_guard lock(mutex_);
    const auto found = secrets_.find(account);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
}

void InMemorySecretStore::forget(const std::string& account) noexcept {
    const std::lock_guard lock(mutex_);
    // Forgetting an unknown account does nothing.
    secrets_.erase(account);
}

}  // namespace tandrel
