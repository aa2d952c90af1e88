/*
 * Derives a key from a password by passing OpenSSL's PBKDF2 a parameter list and taking the result
 * in a self-wiping buffer. A fresh context serves each call and is freed on every way out,
 * exceptions included.
 */
#include "platform/crypto/PBKDF2.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"

#include <openssl/core_names.h>

namespace tandrel::PBKDF2 {

SymmetricKey deriveHMACSHA256(std::span<const std::uint8_t> password,
                              std::span<const std::uint8_t> salt, std::uint32_t rounds,
                              std::size_t outputByteCount) {
    // Zero rounds or zero output is refused here, before anything is allocated.
    if (rounds == 0 || outputByteCount == 0) throw CryptoError(CryptoError::Kind::invalidParameter);
    openssl::KDFContext context(EVP_KDF_CTX_new(openssl::algorithms().pbkdf2));
    if (!context) throw CryptoError(CryptoError::Kind::libraryFailure);
    char digest[] = "SHA256";
    // The parameter needs the address of a writable unsigned int, hence the local copy.
    unsigned int iterations = rounds;
    // Plain PKCS #5: the caller decides the lower bounds of salt and rounds.
    int pkcs5 = 1;
    // These entries point at the locals above and the caller's bytes, which must all stay alive
    // until the derivation ends.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          openssl::readOnlyParameter(password), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, openssl::readOnlyParameter(salt),
                                          salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    SecureBytes output(outputByteCount);
    openssl::check(EVP_KDF_derive(context.get(), output.data(), output.size(), params));
    return SymmetricKey(std::move(output));
}

}  // namespace tandrel::PBKDF2
