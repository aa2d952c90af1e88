/*
 * Derives a key by describing the inputs in an OpenSSL parameter list and having HKDF fill a
 * self-wiping buffer in one call. The list holds pointers, not copies, so the inputs and the local
 * digest name must outlive EVP_KDF_derive.
 */
#include "platform/crypto/HKDFSHA256.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"

#include <openssl/core_names.h>

namespace tandrel::HKDFSHA256 {
namespace {

// RFC 5869 allows 255 blocks of the digest size.
constexpr std::size_t kMaximumOutputBytes = 255 * std::size_t{32};

}  // namespace

SymmetricKey deriveKey(std::span<const std::uint8_t> inputKeyMaterial,
                       std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                       std::size_t outputByteCount) {
    // The limit is 255 * 32 = 8160: that length passes, while 8161 throws before the library is
    // called.
    if (outputByteCount == 0 || outputByteCount > kMaximumOutputBytes) {
        throw CryptoError(CryptoError::Kind::invalidParameter);
    }
    // A fresh context per derivation: nothing of an earlier salt or key can linger, and
    // the context wipes its key material when freed.
    openssl::KDFContext context(EVP_KDF_CTX_new(openssl::algorithms().hkdf));
    if (!context) throw CryptoError(CryptoError::Kind::libraryFailure);
    char digest[] = "SHA256";
    // Holds at most digest, key, salt, info and the end marker; another parameter needs a larger
    // array.
    OSSL_PARAM params[5];
    std::size_t count = 0;
    // A size of 0 makes OpenSSL measure the string itself.
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, openssl::readOnlyParameter(inputKeyMaterial), inputKeyMaterial.size());
    if (!salt.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, openssl::readOnlyParameter(salt), salt.size());
    }
    if (!info.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, openssl::readOnlyParameter(info), info.size());
    }
    params[count] = OSSL_PARAM_construct_end();
    SecureBytes output(outputByteCount);
    openssl::check(EVP_KDF_derive(context.get(), output.data(), output.size(), params));
    return SymmetricKey(std::move(output));
}

}  // namespace tandrel::HKDFSHA256
