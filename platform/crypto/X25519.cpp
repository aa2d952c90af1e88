/*
 * Creates X25519 keys and computes shared secrets through OpenSSL. Both private key factories end
 * in fromRawRepresentation, which derives the public half, and the agreement then combines one
 * side's private library key with the peer's public one.
 */
#include "platform/crypto/X25519.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"
#include "platform/random/SecureRandom.hpp"

namespace tandrel::X25519 {
namespace {

struct PKeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

std::optional<PublicKey> PublicKey::fromRawRepresentation(std::span<const std::uint8_t> raw) {
    auto key = openssl::rawPublicKey(EVP_PKEY_X25519, raw);
    if (!key) return std::nullopt;
    const auto rawCopy = openssl::rawPublicKeyOf(key.get());
    return PublicKey(rawCopy, std::move(key));
}

PrivateKey PrivateKey::generate() {
    // Any 32 random bytes will do, as X25519 fixes the required scalar bits itself.
    SecureBytes raw(32);
    SecureRandom::fill(raw.mutableSpan());
    return fromRawRepresentation(raw.span());
}

PrivateKey PrivateKey::fromRawRepresentation(std::span<const std::uint8_t> raw) {
    if (raw.size() != 32) throw CryptoError(CryptoError::Kind::invalidParameter);
    auto key = openssl::rawPrivateKey(EVP_PKEY_X25519, raw);
    if (!key) throw CryptoError(CryptoError::Kind::libraryFailure);
    // Must precede the move in the next statement, whose arguments may be evaluated in either
    // order.
    const auto publicRaw = openssl::rawPublicKeyOf(key.get());
    return PrivateKey(std::move(key),
                      PublicKey(publicRaw, openssl::rawPublicKey(EVP_PKEY_X25519, publicRaw)));
}

SymmetricKey PrivateKey::sharedSecretFromKeyAgreement(const PublicKey& peer) const {
    std::unique_ptr<EVP_PKEY_CTX, PKeyContextDeleter> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!context) throw CryptoError(CryptoError::Kind::libraryFailure);
    openssl::check(EVP_PKEY_derive_init(context.get()));
    // The peer can only be set after derive_init; key_ is reachable because PublicKey names this
    // class a friend.
    openssl::check(EVP_PKEY_derive_set_peer(context.get(), peer.key_.get()));
    SecureBytes secret(32);
    // Passed in as the buffer's capacity and overwritten with the secret's length.
    std::size_t length = secret.size();
    // The library refuses an all-zero result, which a low-order peer key would give.
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) <= 0 || length != secret.size()) {
        throw CryptoError(CryptoError::Kind::invalidParameter);
    }
    return SymmetricKey(std::move(secret));
}

}  // namespace tandrel::X25519
