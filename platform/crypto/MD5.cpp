/*
 * Hashes a buffer with MD5 if the library has it, using the same per-thread digest context as
 * SHA256::hash.
 */
#include "platform/crypto/MD5.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"

#include <algorithm>

namespace tandrel::MD5 {

namespace {

// Fetched once; null where the library's providers have no MD5.
EVP_MD* algorithm() {
    // A null result is kept as well, so a failed fetch is not tried again in this process.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched;
}

}  // namespace

std::optional<Digest> hash(std::span<const std::uint8_t> data) {
    EVP_MD* md5 = algorithm();
    if (md5 == nullptr) return std::nullopt;
    EVP_MD_CTX* context = openssl::threadDigestContext();
    // Selects MD5 anew each time, since the shared context may last have run SHA-256.
    openssl::check(EVP_DigestInit_ex2(context, md5, nullptr));
    while (!data.empty()) {
        const std::size_t slice = std::min(data.size(), openssl::maximumSlice);
        openssl::check(EVP_DigestUpdate(context, data.data(), slice));
        data = data.subspan(slice);
    }
    Digest digest{};
    openssl::check(EVP_DigestFinal_ex(context, digest.data(), nullptr));
    return digest;
}

}  // namespace tandrel::MD5
