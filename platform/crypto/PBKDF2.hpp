#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA256 as its pseudo-random function.

#include "platform/crypto/SymmetricKey.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel::PBKDF2 {

// `outputByteCount` bytes derived from the password and salt (either may be empty)
// in `rounds` rounds (at least 1); throws CryptoError.
SymmetricKey deriveHMACSHA256(std::span<const std::uint8_t> password,
                              std::span<const std::uint8_t> salt, std::uint32_t rounds,
                              std::size_t outputByteCount);

}  // namespace tandrel::PBKDF2
