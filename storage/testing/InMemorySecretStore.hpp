#pragma once
// Secrets kept in memory, with the keyring store's answers; for tests of what uses
// a SecretStore.

#include "storage/SecretStore.hpp"

#include <map>
#include <mutex>

namespace tandrel {

class InMemorySecretStore final : public SecretStore {
public:
    void save(const std::string& secret, const std::string& account) override;
    std::optional<std::string> secret(const std::string& account) const override;
    void forget(const std::string& account) noexcept override;

    // Refuses every save, as a keyring does when no secret service answers.
    void setRefusing(bool refusing);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
    bool refusing_ = false;
};

}  // namespace tandrel
