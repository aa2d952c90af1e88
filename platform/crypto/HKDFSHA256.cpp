#include "platform/crypto/HKDFSHA256.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"

#include <openssl/core_names.h>

#include <memory>

namespace tandrel::HKDFSHA256 {
namespace {

struct KDFContextDeleter {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using KDFContext = std::unique_ptr<EVP_KDF_CTX, KDFContextDeleter>;

void* parameterPointer(std::span<const std::uint8_t> bytes) {
    static std::uint8_t none = 0;
    // OpenSSL only reads these buffers; its parameter type is not const.
    return bytes.empty() ? &none : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

SymmetricKey deriveKey(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> info, std::size_t outputByteCount) {
    if (outputByteCount == 0 || outputByteCount > 255 * 32) {
        throw CryptoError(CryptoError::Kind::invalidParameter);
    }
    // A fresh context per derivation: nothing of an earlier salt or key can linger, and
    // the context wipes its key material when freed.
    KDFContext context(EVP_KDF_CTX_new(openssl::algorithms().hkdf));
    if (!context) throw CryptoError(CryptoError::Kind::libraryFailure);
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, parameterPointer(inputKeyMaterial),
                                                        inputKeyMaterial.size());
    if (!salt.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, parameterPointer(salt), salt.size());
    }
    if (!info.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, parameterPointer(info), info.size());
    }
    params[count] = OSSL_PARAM_construct_end();
    SecureBytes output(outputByteCount);
    openssl::check(EVP_KDF_derive(context.get(), output.data(), output.size(), params));
    return SymmetricKey(std::move(output));
}

}  // namespace tandrel::HKDFSHA256
