/*
 * Computes an HMAC in one pass over the calling thread's reusable context, which already has
 * SHA-256 set as its digest. The context is rekeyed for each message and must not be used for
 * anything else before the final call.
 */
#include "platform/crypto/HMACSHA256.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"

#include <algorithm>

namespace tandrel::HMACSHA256 {

Code authenticationCode(std::span<const std::uint8_t> message, std::span<const std::uint8_t> key) {
    EVP_MAC_CTX* context = openssl::threadHMACContext();
    // An empty key is still a key: OpenSSL wants a pointer that is not null.
    static const std::uint8_t emptyKey = 0;
    // Starts a new computation, so nothing fed for an earlier message counts in this one.
    openssl::check(
        EVP_MAC_init(context, key.empty() ? &emptyKey : key.data(), key.size(), nullptr));
    while (!message.empty()) {
        const std::size_t slice = std::min(message.size(), openssl::maximumSlice);
        openssl::check(EVP_MAC_update(context, message.data(), slice));
        message = message.subspan(slice);
    }
    Code code{};
    std::size_t written = 0;
    openssl::check(EVP_MAC_final(context, code.data(), &written, code.size()));
    if (written != code.size()) throw CryptoError(CryptoError::Kind::libraryFailure);
    return code;
}

}  // namespace tandrel::HMACSHA256
