/*
 * Seals or opens a message in pieces, with a cipher context held by each object. The constructor
 * sets key and nonce, update handles the pieces in message order, and finish produces or verifies
 * the tag once the last piece is in. No associated data is fed in, so the tag corresponds to that
 * of a one-shot seal with empty associated data.
 */
#include "platform/crypto/ChaChaPolyStream.hpp"

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/OpenSSLSupport.hpp"

#include <algorithm>
#include <array>

namespace tandrel::ChaChaPoly {
namespace {

// Owns one OpenSSL context and frees it on destruction. Copying is disabled because two owners
// would free the same context twice.
struct CipherContext {
    CipherContext() : context(EVP_CIPHER_CTX_new()) {
        if (context == nullptr) throw CryptoError(CryptoError::Kind::invalidParameter);
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;

    void update(std::span<const std::uint8_t> input, std::uint8_t* output) {
        openssl::cipherUpdate(context, input, output);
    }

    EVP_CIPHER_CTX* context;
};

void checkStreamSizes(const SymmetricKey& key, std::span<const std::uint8_t> nonce) {
    if (key.byteCount() != keySize || nonce.size() != nonceSize)
        throw CryptoError(CryptoError::Kind::invalidParameter);
}

}  // namespace

struct Sealer::Context : CipherContext {};
struct Opener::Context : CipherContext {};

Sealer::Sealer(const SymmetricKey& key, std::span<const std::uint8_t> nonce)
    : context_(std::make_unique<Context>()) {
    // If this throws, context_ is already constructed and its destructor releases the OpenSSL
    // context.
    checkStreamSizes(key, nonce);
    openssl::check(EVP_EncryptInit_ex2(context_->context, openssl::algorithms().chacha20Poly1305,
                                       key.bytes().data(), nonce.data(), nullptr));
}

Sealer::~Sealer() = default;

// The bare output pointer carries no size: the caller must provide room for as many bytes as input
// holds.
void Sealer::update(std::span<const std::uint8_t> input, std::uint8_t* output) {
    context_->update(input, output);
}

void Sealer::finish(std::span<std::uint8_t, tagSize> tag) {
    int written = 0;
    // Finalising writes no bytes for this cipher, so tag merely serves as a valid pointer until
    // the next call fills it.
    openssl::check(EVP_EncryptFinal_ex(context_->context, tag.data(), &written));
    openssl::check(EVP_CIPHER_CTX_ctrl(context_->context, EVP_CTRL_AEAD_GET_TAG,
                                       static_cast<int>(tagSize), tag.data()));
}

Opener::Opener(const SymmetricKey& key, std::span<const std::uint8_t> nonce)
    : context_(std::make_unique<Context>()) {
    checkStreamSizes(key, nonce);
    openssl::check(EVP_DecryptInit_ex2(context_->context, openssl::algorithms().chacha20Poly1305,
                                       key.bytes().data(), nonce.data(), nullptr));
}

Opener::~Opener() = default;

// The bytes written here are unverified until finish returns normally.
void Opener::update(std::span<const std::uint8_t> input, std::uint8_t* output) {
    context_->update(input, output);
}

void Opener::finish(std::span<const std::uint8_t, tagSize> tag) {
    // The cast is needed because the control call takes a non-const pointer for reading and
    // writing alike; setting a tag only reads it.
    openssl::check(EVP_CIPHER_CTX_ctrl(context_->context, EVP_CTRL_AEAD_SET_TAG,
                                       static_cast<int>(tagSize),
                                       const_cast<std::uint8_t*>(tag.data())));
    std::array<std::uint8_t, tagSize> unused{};
    int written = 0;
    // Earlier output is already with the caller and is not wiped here, so on this exception the
    // caller must discard it.
    if (EVP_DecryptFinal_ex(context_->context, unused.data(), &written) <= 0)
        throw CryptoError(CryptoError::Kind::authenticationFailure);
}

}  // namespace tandrel::ChaChaPoly
