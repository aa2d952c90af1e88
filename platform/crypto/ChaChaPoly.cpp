/*
 * Seals and opens whole messages with ChaCha20-Poly1305 through OpenSSL. Both directions check
 * sizes, initialise the context from openssl::threadCipherContext(), feed the associated data,
 * then the message, and finish with the tag. That order is required, since the tag covers the
 * associated data ahead of the ciphertext. The overloads returning vectors allocate the exact size
 * and delegate to the span versions.
 */
#include "platform/crypto/ChaChaPoly.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"
#include "platform/random/SecureRandom.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace tandrel::ChaChaPoly {
namespace {

// Runs before OpenSSL is given the raw pointers, which carry no lengths of their own: a short key
// or nonce would be read past its end.
void checkSizes(const SymmetricKey& key, std::span<const std::uint8_t> nonce) {
    if (key.byteCount() != keySize || nonce.size() != nonceSize) {
        throw CryptoError(CryptoError::Kind::invalidParameter);
    }
}

// The null output pointer tells OpenSSL that the input is associated data, authenticated but not
// encrypted. The length parameter is an int, hence the slices. Empty data makes no call at all.
void addAuthenticating(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> authenticating) {
    int written = 0;
    while (!authenticating.empty()) {
        const std::size_t slice = std::min(authenticating.size(), openssl::maximumSlice);
        openssl::check(EVP_CipherUpdate(context, nullptr, &written, authenticating.data(),
                                        static_cast<int>(slice)));
        authenticating = authenticating.subspan(slice);
    }
}

}  // namespace

// A nonce must not repeat under the same key. Nothing here records the ones used; uniqueness rests
// on 12 random bytes.
Nonce randomNonce() {
    Nonce nonce{};
    SecureRandom::fill(nonce);
    return nonce;
}

void seal(std::span<const std::uint8_t> plaintext, const SymmetricKey& key,
          std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> authenticating,
          std::span<std::uint8_t> output) {
    checkSizes(key, nonce);
    if (output.size() != plaintext.size() + tagSize)
        throw CryptoError(CryptoError::Kind::invalidParameter);
    EVP_CIPHER_CTX* context = openssl::threadCipherContext();
    openssl::check(EVP_EncryptInit_ex2(context, openssl::algorithms().chacha20Poly1305,
                                       key.bytes().data(), nonce.data(), nullptr));
    addAuthenticating(context, authenticating);
    openssl::cipherUpdate(context, plaintext, output.data());
    int written = 0;
    // The ciphertext is as long as the plaintext, so finalising adds no bytes. It completes the
    // tag, which can be fetched only afterwards and fills the last 16 bytes of output.
    openssl::check(EVP_EncryptFinal_ex(context, output.data() + plaintext.size(), &written));
    openssl::check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize),
                                       output.data() + plaintext.size()));
}

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, const SymmetricKey& key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> authenticating) {
    std::vector<std::uint8_t> output(plaintext.size() + tagSize);
    seal(plaintext, key, nonce, authenticating, output);
    return output;
}

void open(std::span<const std::uint8_t> sealed, const SymmetricKey& key,
          std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> authenticating,
          std::span<std::uint8_t> output) {
    checkSizes(key, nonce);
    // The length is tested first, as the subtraction would wrap for an input shorter than a tag.
    if (sealed.size() < tagSize || output.size() != sealed.size() - tagSize) {
        throw CryptoError(CryptoError::Kind::invalidParameter);
    }
    const auto ciphertext = sealed.first(sealed.size() - tagSize);
    // The control call below takes a non-const pointer, so the tag is copied out of the read-only
    // input.
    std::array<std::uint8_t, tagSize> tag{};
    std::copy(sealed.end() - static_cast<std::ptrdiff_t>(tagSize), sealed.end(), tag.begin());
    EVP_CIPHER_CTX* context = openssl::threadCipherContext();
    openssl::check(EVP_DecryptInit_ex2(context, openssl::algorithms().chacha20Poly1305,
                                       key.bytes().data(), nonce.data(), nullptr));
    // The expected tag has to be set before finalising, which does the comparison.
    openssl::check(
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), tag.data()));
    addAuthenticating(context, authenticating);
    openssl::cipherUpdate(context, ciphertext, output.data());
    int written = 0;
    // Decrypted bytes are already in output at this point, before the tag has been verified. The
    // result is tested directly so that output can be wiped before the exception leaves.
    if (EVP_DecryptFinal_ex(context, output.data() + ciphertext.size(), &written) <= 0) {
        // Nothing of an unauthenticated message may be used.
        if (!output.empty()) OPENSSL_cleanse(output.data(), output.size());
        throw CryptoError(CryptoError::Kind::authenticationFailure);
    }
}

std::vector<std::uint8_t> open(std::span<const std::uint8_t> sealed, const SymmetricKey& key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> authenticating) {
    // Repeats the span version's check because the allocation size is computed before that version
    // runs.
    if (sealed.size() < tagSize) throw CryptoError(CryptoError::Kind::invalidParameter);
    std::vector<std::uint8_t> output(sealed.size() - tagSize);
    open(sealed, key, nonce, authenticating, output);
    return output;
}

}  // namespace tandrel::ChaChaPoly
