#pragma once
// The ChaCha20-Poly1305 authenticated cipher (RFC 8439): 256-bit key, 12-byte nonce,
// 16-byte tag. A sealed message is the ciphertext followed by its tag.

#include "platform/crypto/SymmetricKey.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandrel::ChaChaPoly {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

using Nonce = std::array<std::uint8_t, nonceSize>;

// A fresh random nonce; throws SecureRandomError.
Nonce randomNonce();

// Encrypts `plaintext` into `output` (exactly plaintext.size() + tagSize bytes; it may
// start at the plaintext itself): ciphertext, then tag. A key other than 32 bytes or
// a nonce other than 12 bytes throws CryptoError::invalidParameter.
void seal(std::span<const std::uint8_t> plaintext, const SymmetricKey& key,
          std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> authenticating,
          std::span<std::uint8_t> output);
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, const SymmetricKey& key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> authenticating);

// Verifies and decrypts ciphertext-and-tag into `output` (exactly tagSize bytes fewer;
// it may start at the input itself). Throws CryptoError::authenticationFailure when
// the tag does not verify (output then holds nothing usable), invalidParameter for a
// wrong key or nonce size or an input shorter than a tag.
void open(std::span<const std::uint8_t> sealed, const SymmetricKey& key,
          std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> authenticating,
          std::span<std::uint8_t> output);
std::vector<std::uint8_t> open(std::span<const std::uint8_t> sealed, const SymmetricKey& key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> authenticating);

}  // namespace tandrel::ChaChaPoly
