#pragma once
// Ed25519 signatures (RFC 8032): a private key made from its 32-byte seed, a 32-byte
// public key and 64-byte signatures. Keys are immutable and shared between copies.

#include "platform/crypto/SymmetricKey.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct evp_pkey_st;

namespace tandrel::Ed25519 {

using Signature = std::array<std::uint8_t, 64>;

class PublicKey {
public:
    using Raw = std::array<std::uint8_t, 32>;

    // Nothing unless `raw` is 32 bytes that the library takes as a public key.
    static std::optional<PublicKey> fromRawRepresentation(std::span<const std::uint8_t> raw);

    const Raw& rawRepresentation() const { return raw_; }
    // Whether `signature` is a valid signature of `message` by this key's owner.
    bool isValidSignature(std::span<const std::uint8_t> signature,
                          std::span<const std::uint8_t> message) const;

    friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.raw_ == b.raw_; }

private:
    PublicKey(Raw raw, std::shared_ptr<evp_pkey_st> key) : raw_(raw), key_(std::move(key)) {}
    friend class PrivateKey;

    Raw raw_;
    std::shared_ptr<evp_pkey_st> key_;
};

class PrivateKey {
public:
    // The key whose 32-byte seed is `seed`; throws CryptoError::invalidParameter for
    // any other length.
    static PrivateKey fromSeed(std::span<const std::uint8_t> seed);
    // A fresh key from the secure random source; throws SecureRandomError.
    static PrivateKey generate();

    const PublicKey& publicKey() const { return publicKey_; }
    // Signs `message`; throws CryptoError only if the library fails.
    Signature signature(std::span<const std::uint8_t> message) const;

private:
    PrivateKey(std::shared_ptr<evp_pkey_st> key, PublicKey publicKey)
        : key_(std::move(key)), publicKey_(std::move(publicKey)) {}

    std::shared_ptr<evp_pkey_st> key_;
    PublicKey publicKey_;
};

}  // namespace tandrel::Ed25519
