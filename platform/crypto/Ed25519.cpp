/*
 * Creates Ed25519 keys, signs and verifies through OpenSSL's EVP calls. Both key classes keep a
 * parsed library key, shared between copies, so signing and verifying never parse raw bytes again.
 * New private keys all come from fromSeed, which also derives the public half.
 */
#include "platform/crypto/Ed25519.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"
#include "platform/random/SecureRandom.hpp"

#include <memory>

namespace tandrel::Ed25519 {
namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext newDigestContext() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context) throw CryptoError(CryptoError::Kind::libraryFailure);
    return context;
}

}  // namespace

std::optional<PublicKey> PublicKey::fromRawRepresentation(std::span<const std::uint8_t> raw) {
    auto key = openssl::rawPublicKey(EVP_PKEY_ED25519, raw);
    if (!key) return std::nullopt;
    // Reading the bytes back from the library key ties raw_, which operator== compares, to the key
    // that verifies.
    const auto rawCopy = openssl::rawPublicKeyOf(key.get());
    return PublicKey(rawCopy, std::move(key));
}

bool PublicKey::isValidSignature(std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> message) const {
    if (signature.size() != std::tuple_size_v<Signature>) return false;
    const DigestContext context = newDigestContext();
    // No digest is named because Ed25519 does its own hashing; the message therefore goes in
    // whole, in one call, not in slices.
    if (EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key_.get(),
                                nullptr) <= 0) {
        return false;
    }
    // Only 1 means valid: 0 is a mismatch and a negative result an error, and both give false.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

PrivateKey PrivateKey::fromSeed(std::span<const std::uint8_t> seed) {
    if (seed.size() != 32) throw CryptoError(CryptoError::Kind::invalidParameter);
    auto key = openssl::rawPrivateKey(EVP_PKEY_ED25519, seed);
    if (!key) throw CryptoError(CryptoError::Kind::libraryFailure);
    // Read before the move below: argument evaluation order is unspecified, so inside that call
    // key could already be empty.
    const auto raw = openssl::rawPublicKeyOf(key.get());
    return PrivateKey(std::move(key), PublicKey(raw, openssl::rawPublicKey(EVP_PKEY_ED25519, raw)));
}

PrivateKey PrivateKey::generate() {
    SecureBytes seed(32);
    SecureRandom::fill(seed.mutableSpan());
    return fromSeed(seed.span());
}

Signature PrivateKey::signature(std::span<const std::uint8_t> message) const {
    const DigestContext context = newDigestContext();
    openssl::check(EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr,
                                         key_.get(), nullptr));
    Signature signature{};
    // Goes in as the room available and comes back as the bytes written, which must again be 64.
    std::size_t length = signature.size();
    openssl::check(
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()));
    if (length != signature.size()) throw CryptoError(CryptoError::Kind::libraryFailure);
    return signature;
}

}  // namespace tandrel::Ed25519
