#pragma once
// The receiving computer's list of paired phones and computers, with the secret of
// each, kept between runs as one secret: the whole list as a JSON array under one
// account of a secret store ("paired-devices" in the application). An empty list is
// never stored: saving it removes the secret.

#include "storage/SecretStore.hpp"
#include "transfer/PairingDesk.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {

class PairedDeviceStore {
public:
    static constexpr const char* applicationAccount = "paired-devices";

    // The stored devices, or why the store could not say: a locked keyring or one that
    // does not answer is told as such, never as an empty list.
    struct Reading {
        std::vector<PairingDesk::Device> devices;
        SecretStore::Reading::State state = SecretStore::Reading::State::none;
        // Whether `devices` is what the store keeps (none kept counts).
        bool isRead() const {
            return state == SecretStore::Reading::State::kept ||
                   state == SecretStore::Reading::State::none;
        }
    };

    // Reads nothing yet.
    PairedDeviceStore(SecretStore& secrets, std::string account)
        : secrets_(&secrets), account_(std::move(account)) {}

    // The stored devices in saved order; a missing or unreadable secret gives none.
    std::vector<PairingDesk::Device> load() const;
    // load() as the secret store's read(): asks nothing of the person (no prompt to
    // unlock a keyring), gives up on a keyring that does not answer within seconds, and
    // once `stop` is asked to stop.
    Reading read(std::stop_token stop = {}) const;
    // Stores the list in place of the old one; throws what the secret store throws,
    // and gives up, throwing, once `stop` is asked to stop.
    void save(const std::vector<PairingDesk::Device>& devices, std::stop_token stop = {}) const;

    const std::string& account() const { return account_; }

private:
    SecretStore* secrets_;
    std::string account_;
};

}  // namespace tandrel
