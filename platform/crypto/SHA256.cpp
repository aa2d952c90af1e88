/*
 * Computes SHA-256 in two ways over the same helpers. The static hash() borrows the thread's
 * context and finishes before returning, while an object owns its context, so piecewise digests
 * can interleave with each other and with hash().
 */
#include "platform/crypto/SHA256.hpp"

#include "platform/crypto/OpenSSLSupport.hpp"

#include <algorithm>

namespace tandrel {
namespace {

void feed(EVP_MD_CTX* context, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::size_t slice = std::min(data.size(), openssl::maximumSlice);
        openssl::check(EVP_DigestUpdate(context, data.data(), slice));
        data = data.subspan(slice);
    }
}

// Ends the computation: the context takes no more data until it is initialised again, which for an
// object happens only in its constructor.
SHA256::Digest finish(EVP_MD_CTX* context) {
    SHA256::Digest digest{};
    openssl::check(EVP_DigestFinal_ex(context, digest.data(), nullptr));
    return digest;
}

}  // namespace

// Defined here because the header only forward-declares the context type and does not include
// OpenSSL.
void SHA256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

SHA256::Digest SHA256::hash(std::span<const std::uint8_t> data) {
    EVP_MD_CTX* context = openssl::threadDigestContext();
    openssl::check(EVP_DigestInit_ex2(context, openssl::algorithms().sha256, nullptr));
    feed(context, data);
    return finish(context);
}

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw CryptoError(CryptoError::Kind::libraryFailure);
    openssl::check(EVP_DigestInit_ex2(context_.get(), openssl::algorithms().sha256, nullptr));
}

void SHA256::update(std::span<const std::uint8_t> data) {
    feed(context_.get(), data);
}

SHA256::Digest SHA256::finalize() {
    return finish(context_.get());
}

}  // namespace tandrel
