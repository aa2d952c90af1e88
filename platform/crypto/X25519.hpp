#pragma once
// X25519 key agreement (RFC 7748): 32-byte keys and a 32-byte shared secret.

#include "platform/crypto/SymmetricKey.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct evp_pkey_st;

namespace tandrel::X25519 {

class PublicKey {
public:
    using Raw = std::array<std::uint8_t, 32>;

    // Nothing unless `raw` is 32 bytes.
    static std::optional<PublicKey> fromRawRepresentation(std::span<const std::uint8_t> raw);
    const Raw& rawRepresentation() const { return raw_; }

    friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.raw_ == b.raw_; }

private:
    PublicKey(Raw raw, std::shared_ptr<evp_pkey_st> key) : raw_(raw), key_(std::move(key)) {}
    friend class PrivateKey;

    Raw raw_;
    std::shared_ptr<evp_pkey_st> key_;
};

class PrivateKey {
public:
    // A fresh key from the secure random source; throws SecureRandomError.
    static PrivateKey generate();
    // The key with these 32 secret bytes; throws CryptoError::invalidParameter otherwise.
    static PrivateKey fromRawRepresentation(std::span<const std::uint8_t> raw);

    const PublicKey& publicKey() const { return publicKey_; }
    // The shared secret with the owner of `peer`; throws CryptoError when the peer's
    // key is one that gives no secret (a low-order point).
    SymmetricKey sharedSecretFromKeyAgreement(const PublicKey& peer) const;

private:
    PrivateKey(std::shared_ptr<evp_pkey_st> key, PublicKey publicKey)
        : key_(std::move(key)), publicKey_(std::move(publicKey)) {}

    std::shared_ptr<evp_pkey_st> key_;
    PublicKey publicKey_;
};

}  // namespace tandrel::X25519
