#pragma once
// HKDF with SHA-256 (RFC 5869): extract with the salt, then expand with the info.

#include "platform/crypto/SymmetricKey.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel::HKDFSHA256 {

// `outputByteCount` bytes (1 to 8160) of key derived from the input key material;
// an empty salt stands for the all-zero salt. Throws CryptoError.
SymmetricKey deriveKey(std::span<const std::uint8_t> inputKeyMaterial,
                       std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                       std::size_t outputByteCount);
inline SymmetricKey deriveKey(const SymmetricKey& inputKeyMaterial,
                              std::span<const std::uint8_t> salt,
                              std::span<const std::uint8_t> info, std::size_t outputByteCount) {
    return deriveKey(inputKeyMaterial.bytes(), salt, info, outputByteCount);
}

}  // namespace tandrel::HKDFSHA256
