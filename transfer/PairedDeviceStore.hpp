#pragma once
// The receiving computer's list of paired phones and computers, with the secret of
// each, kept between runs as one secret: the whole list as a JSON array under one
// account of a secret store ("paired-devices" in the application). An empty list is
// never stored: saving it removes the secret.

#include "storage/SecretStore.hpp"
#include "transfer/PairingDesk.hpp"

#include <string>
#include <vector>

namespace tandrel {

class PairedDeviceStore {
public:
    static constexpr const char* applicationAccount = "paired-devices";

    // Reads nothing yet.
    PairedDeviceStore(SecretStore& secrets, std::string account)
        : secrets_(&secrets), account_(std::move(account)) {}

    // The stored devices in saved order; a missing or unreadable secret gives none.
    std::vector<PairingDesk::Device> load() const;
    // Stores the list in place of the old one; throws what the secret store throws.
    void save(const std::vector<PairingDesk::Device>& devices) const;

    const std::string& account() const { return account_; }

private:
    SecretStore* secrets_;
    std::string account_;
};

}  // namespace tandrel
