/*
 * Turns a passphrase into a key-encryption key and makes salts for it. wrappingKey normalizes the
 * text, checks length and iteration count, and only then runs the costly PBKDF2; a CryptoError
 * from it leaves as derivationFailed.
 */
#include "crypto/Passphrase.hpp"

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/PBKDF2.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Graphemes.hpp"

#include <openssl/crypto.h>

namespace tandrel::Passphrase {
namespace {

// The composed text holds the secret; it is wiped once the key is derived.
struct WipedText {
    std::string text;
    ~WipedText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

}  // namespace

const char* Failure::what() const noexcept {
    return kind == Kind::tooShort ? "tooShort" : "derivationFailed";
}

SymmetricKey wrappingKey(std::string_view from, std::span<const std::uint8_t> salt,
                         std::int64_t iterations) {
    const WipedText password{text::normalizedNFC(from)};
    // Counts graphemes, not bytes: twelve accented letters pass, while six letters of two bytes
    // each do not.
    if (static_cast<std::int64_t>(text::graphemeCount(from)) < minimumLength) {
        throw Failure::tooShort(minimumLength);
    }
    // Must precede the cast to 32 bits, which would silently change a negative or very large
    // count; the upper bound of 10000000 fits.
    if (!acceptedIterations.contains(iterations)) throw Failure::derivationFailed();
    try {
        return PBKDF2::deriveHMACSHA256(
            std::span(reinterpret_cast<const std::uint8_t*>(password.text.data()),
                      password.text.size()),
            salt, static_cast<std::uint32_t>(iterations), 32);
    } catch (const CryptoError&) {
        throw Failure::derivationFailed();
    }
}

std::vector<std::uint8_t> newSalt() {
    return SecureRandom::bytes(16);
}

}  // namespace tandrel::Passphrase
