#pragma once
// Internal to platform/crypto: the algorithms fetched once per process and the
// contexts kept per thread, so hot paths pay neither a name lookup nor an allocation.

#include "platform/crypto/CryptoError.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tandrel::openssl {

struct Algorithms {
    EVP_MD* sha256;
    EVP_MAC* hmac;
    EVP_KDF* hkdf;
    EVP_KDF* pbkdf2;
    EVP_CIPHER* chacha20Poly1305;
};

// Fetched on first use and kept for the life of the process; throws CryptoError.
const Algorithms& algorithms();

// The calling thread's own contexts, made on first use; throw CryptoError.
EVP_MD_CTX* threadDigestContext();
EVP_MAC_CTX* threadHMACContext();
EVP_CIPHER_CTX* threadCipherContext();

struct KDFContextDeleter {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using KDFContext = std::unique_ptr<EVP_KDF_CTX, KDFContextDeleter>;

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::shared_ptr<EVP_PKEY>;
inline PKey adopt(EVP_PKEY* key) {
    return PKey(key, PKeyDeleter());
}

// Curve keys of 32 raw bytes (Ed25519, X25519); nothing when the library refuses them.
PKey rawPublicKey(int type, std::span<const std::uint8_t> raw);
PKey rawPrivateKey(int type, std::span<const std::uint8_t> raw);
// The 32-byte public half of a curve key; throws CryptoError.
std::array<std::uint8_t, 32> rawPublicKeyOf(EVP_PKEY* key);

// A byte string as an OpenSSL parameter, which only reads it but is typed as writable;
// empty strings get a pointer that is not null.
inline void* readOnlyParameter(std::span<const std::uint8_t> bytes) {
    static std::uint8_t none = 0;
    return bytes.empty() ? &none : const_cast<std::uint8_t*>(bytes.data());
}

inline void check(int result) {
    if (result <= 0) throw CryptoError(CryptoError::Kind::libraryFailure);
}

// OpenSSL counts in int; longer inputs go in slices of this many bytes.
constexpr std::size_t maximumSlice = std::size_t{1} << 30;

// Runs `input` through the cipher context into `output` (as long), slice by slice.
void cipherUpdate(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> input,
                  std::uint8_t* output);

}  // namespace tandrel::openssl
