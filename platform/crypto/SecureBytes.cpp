/*
 * Wipes and compares secret buffers with OpenSSL routines that the compiler cannot optimise away.
 */
#include "platform/crypto/SecureBytes.hpp"

#include <openssl/crypto.h>

namespace tandrel {

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
    if (this != &other) {
        // Wiping comes first because the vector may free its old storage or keep a stale tail;
        // without the self-check it would erase the source.
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SecureBytes::~SecureBytes() {
    wipe();
}

void SecureBytes::wipe() noexcept {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool operator==(const SecureBytes& a, const SecureBytes& b) {
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace tandrel
