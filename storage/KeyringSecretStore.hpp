#pragma once
// Secrets in the system keyring (the Secret Service), one item per account of one
// service, readable by this user while the keyring is unlocked. Nothing is ever
// kept anywhere else: when no keyring answers, saving fails and reading finds
// nothing. Calls are synchronous and give up after the store's timeout, which
// leaves time to answer a prompt to unlock the keyring.

#include "storage/SecretStore.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tandrel {

class KeyringSecretStore final : public SecretStore {
public:
    // The keyring refused the new item: the status it gave, and its message if any.
    class StoreError : public std::exception {
    public:
        static StoreError couldNotSave(std::int32_t status, const std::string& message = {});

        std::int32_t status() const { return status_; }
        // "the keyring refused to store it (<status>: <message>)", translated.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const StoreError& a, const StoreError& b) {
            return a.status_ == b.status_;
        }

    private:
        StoreError(std::int32_t status, std::string description)
            : status_(status), description_(std::move(description)) {}
        std::int32_t status_;
        std::string description_;
    };

    // The one service every secret of the application is kept under.
    static constexpr std::string_view applicationService = "app.tandrel.Tandrel";
    // The schema that marks the items this store writes.
    static constexpr std::string_view schemaName = "app.tandrel.Tandrel.Secret";
    static constexpr std::chrono::milliseconds defaultTimeout{30'000};
    // How long a keyring that does not answer is waited for where nothing is asked.
    static constexpr std::chrono::milliseconds answerTimeout{5'000};
    // How long the keyring's own unlock window is left to the person.
    static constexpr std::chrono::milliseconds unlockTimeout{120'000};

    explicit KeyringSecretStore(std::string service,
                                std::chrono::milliseconds timeout = defaultTimeout);

    // Replaces the old item only once the new one is kept; throws StoreError when the
    // new one is refused, and the old one is then still there.
    void save(const std::string& secret, const std::string& account) override;
    std::optional<std::string> secret(const std::string& account) const override;
    // Looks first, within `answerTimeout`, without a prompt: a locked keyring or one
    // that does not answer is told as such, never as a missing secret.
    Reading read(const std::string& account) const override;
    Reading read(const std::string& account, std::stop_token stop) const override;
    // Also removes an item of the same service and account written by another program.
    void forget(const std::string& account) noexcept override;
    // Waits up to `unlockTimeout` for the person to unlock the keyring.
    std::optional<std::string> unlocked(const std::string& account,
                                        std::stop_token stop) const override;
    void save(const std::string& secret, const std::string& account, std::stop_token stop) override;
    void forget(const std::string& account, std::stop_token stop) noexcept override;

    std::string service;

private:
    std::optional<std::string> lookup(const std::string& account, std::chrono::milliseconds timeout,
                                      std::stop_token stop) const;

    std::chrono::milliseconds timeout_;
};

}  // namespace tandrel
