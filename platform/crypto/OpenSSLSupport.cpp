/*
 * Holds what the other crypto sources share: algorithms fetched once, one context of each sort per
 * thread, raw key conversion and sliced cipher input. The thread contexts stay owned here, so
 * callers must not free them or pass them to another thread, and must initialise them for each
 * operation.
 */
#include "platform/crypto/OpenSSLSupport.hpp"

#include <openssl/core_names.h>

#include <algorithm>

namespace tandrel::openssl {
namespace {

// Turns a null fetch result into an exception, so algorithms() never hands out a null entry.
template <class T>
T* fetched(T* algorithm) {
    if (algorithm == nullptr) throw CryptoError(CryptoError::Kind::libraryFailure);
    return algorithm;
}

// The order must match the fields of Algorithms. HKDF and PBKDF2 have the same pointer type, so
// swapping them would still compile.
Algorithms fetchAll() {
    return Algorithms{
        fetched(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
        fetched(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
        fetched(EVP_KDF_fetch(nullptr, "HKDF", nullptr)),
        fetched(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr)),
        fetched(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)),
    };
}

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct MACContextDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

template <class T>
T* made(T* context) {
    if (context == nullptr) throw CryptoError(CryptoError::Kind::libraryFailure);
    return context;
}

}  // namespace

const Algorithms& algorithms() {
    // Initialisation runs once even with several threads; if it throws, the next call tries again.
    static const Algorithms fetchedOnce = fetchAll();
    return fetchedOnce;
}

EVP_MD_CTX* threadDigestContext() {
    thread_local std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context;
    if (!context) context.reset(made(EVP_MD_CTX_new()));
    return context.get();
}

EVP_MAC_CTX* threadHMACContext() {
    thread_local std::unique_ptr<EVP_MAC_CTX, MACContextDeleter> context;
    if (!context) {
        // Stored in the thread's slot only after the digest is set: if that throws, the slot stays
        // empty and the next call starts over instead of finding a half-configured context.
        std::unique_ptr<EVP_MAC_CTX, MACContextDeleter> fresh(
            made(EVP_MAC_CTX_new(algorithms().hmac)));
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        check(EVP_MAC_CTX_set_params(fresh.get(), params));
        context = std::move(fresh);
    }
    return context.get();
}

EVP_CIPHER_CTX* threadCipherContext() {
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context;
    if (!context) context.reset(made(EVP_CIPHER_CTX_new()));
    return context.get();
}

PKey rawPublicKey(int type, std::span<const std::uint8_t> raw) {
    if (raw.size() != 32) return nullptr;
    // A refusal by the library arrives as null, and adopt() turns it into a pointer that tests
    // false.
    return adopt(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
}

PKey rawPrivateKey(int type, std::span<const std::uint8_t> raw) {
    if (raw.size() != 32) return nullptr;
    return adopt(EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
}

std::array<std::uint8_t, 32> rawPublicKeyOf(EVP_PKEY* key) {
    std::array<std::uint8_t, 32> raw{};
    std::size_t length = raw.size();
    check(EVP_PKEY_get_raw_public_key(key, raw.data(), &length));
    if (length != raw.size()) throw CryptoError(CryptoError::Kind::libraryFailure);
    return raw;
}

void cipherUpdate(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> input,
                  std::uint8_t* output) {
    int written = 0;
    while (!input.empty()) {
        // A slice of 2^30 bytes fits an int, so 2.5 GiB runs as 1, 1 and 0.5 GiB.
        const std::size_t slice = std::min(input.size(), maximumSlice);
        check(EVP_CipherUpdate(context, output, &written, input.data(), static_cast<int>(slice)));
        input = input.subspan(slice);
        // Advancing by the input size relies on a cipher that writes one byte for each byte read,
        // as ChaCha20 does.
        output += slice;
    }
}

}  // namespace tandrel::openssl
