#pragma once
// HMAC with SHA-256 (RFC 2104).

#include "platform/crypto/SymmetricKey.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace tandrel::HMACSHA256 {

using Code = std::array<std::uint8_t, 32>;

// The authentication code of `message` under `key` (any length); throws CryptoError
// only if the library fails.
Code authenticationCode(std::span<const std::uint8_t> message, std::span<const std::uint8_t> key);
inline Code authenticationCode(std::span<const std::uint8_t> message, const SymmetricKey& key) {
    return authenticationCode(message, key.bytes());
}

}  // namespace tandrel::HMACSHA256
