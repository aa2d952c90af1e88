#pragma once
// The access key pair (and optional session token) of one object-storage location,
// kept as a small JSON text in a SecretStore under an account derived from the
// location's key. Never in the settings or any file.

#include "object-storage/s3/SignatureV4.hpp"
#include "storage/SecretStore.hpp"

#include <optional>
#include <string>

namespace tandrel {

struct S3Credentials {
    std::string accessKeyID;
    std::string secretAccessKey;
    std::optional<std::string> sessionToken;

    // The prefix of every object-store account name in the secret store.
    static constexpr std::string_view accountPrefix = "app.tandrel.s3.";

    SignatureV4::Credentials signing() const {
        return {accessKeyID, secretAccessKey, sessionToken};
    }

    // The account name for a location key (S3Destination::Configuration::accountKey()).
    static std::string account(const std::string& locationKey);
    // Replaces what the store keeps for the location; throws what the store throws.
    void save(const std::string& locationKey, SecretStore& in) const;
    // Nothing when the store has no item or the item does not decode.
    static std::optional<S3Credentials> load(const std::string& locationKey,
                                             const SecretStore& from);
    static void forget(const std::string& locationKey, SecretStore& in) noexcept;

    // The compact JSON form that the store keeps.
    std::string encoded() const;
    static std::optional<S3Credentials> decoded(const std::string& text);

    friend bool operator==(const S3Credentials&, const S3Credentials&) = default;
};

}  // namespace tandrel
