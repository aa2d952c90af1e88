#pragma once
// Short secret texts (a recovery key, object-storage keys, a WebDAV password, the
// paired devices) kept under account names, outside every repository.
//
//   KeyringSecretStore   the system keyring (storage/KeyringSecretStore.hpp)
//   ForgetfulSecretStore  keeps nothing; for runs that must leave the keyring alone
//   InMemorySecretStore   for tests (storage/testing/)

#include <optional>
#include <stop_token>
#include <string>

namespace tandrel {

class SecretStore {
public:
    // What reading an account found: its secret, or why there is none.
    struct Reading {
        enum class State {
            kept,          // the secret is there
            none,          // nothing is kept under the account
            locked,        // it is kept, but the keyring is locked
            notAnswering,  // the keyring did not answer
        };
        std::optional<std::string> secret;
        State state = State::none;
    };

    virtual ~SecretStore() = default;
    // Keeps the secret under the account, replacing what was there; throws when the
    // store refuses it.
    virtual void save(const std::string& secret, const std::string& account) = 0;
    // The secret kept under the account; nothing when there is none or it cannot be read.
    virtual std::optional<std::string> secret(const std::string& account) const = 0;
    // Removes what is kept under the account; never fails visibly.
    virtual void forget(const std::string& account) noexcept = 0;
    // The secret kept under the account, or why there is none; asks nothing of the
    // person (no prompt to unlock a keyring), so it may be read at any time.
    virtual Reading read(const std::string& account) const {
        auto kept = secret(account);
        const auto state = kept ? Reading::State::kept : Reading::State::none;
        return {std::move(kept), state};
    }
    // read() that gives up, reading as a keyring that does not answer, once `stop` is
    // asked to stop.
    virtual Reading read(const std::string& account, std::stop_token stop) const {
        (void)stop;
        return read(account);
    }
    // The secret kept under the account; a locked keyring is asked to unlock, which may
    // ask the person in a window of its own and wait for them. Gives up, finding nothing,
    // once `stop` is asked to stop.
    virtual std::optional<std::string> unlocked(const std::string& account,
                                                std::stop_token stop) const {
        (void)stop;
        return secret(account);
    }
    // save() and forget() that give up once `stop` is asked to stop: a save given up on
    // throws, as a refused one does.
    virtual void save(const std::string& secret, const std::string& account, std::stop_token stop) {
        (void)stop;
        save(secret, account);
    }
    virtual void forget(const std::string& account, std::stop_token stop) noexcept {
        (void)stop;
        forget(account);
    }
};

class ForgetfulSecretStore final : public SecretStore {
public:
    void save(const std::string&, const std::string&) override {}
    std::optional<std::string> secret(const std::string&) const override { return std::nullopt; }
    void forget(const std::string&) noexcept override {}
};

}  // namespace tandrel
