#pragma once
// The cryptography both ends of the handshake compute identically: nonces, the
// transcript that binds one handshake's public values together, the device secret a
// pairing creates, the session keys and proofs, the device ID by which a paired
// device names itself, the pairing code's bits and commitments, and a comparison of
// secret-derived bytes that takes the same time wherever they differ.

#include "platform/crypto/SecureBytes.hpp"
#include "platform/crypto/SymmetricKey.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::Handshake {

// The only protocol version either side accepts.
inline constexpr int version = 2;
// Bits a pairing code yields, and so the number of pairing rounds: 31^6 < 2^30.
inline constexpr int codeBits = 30;
inline constexpr std::size_t nonceBytes = 32;
inline constexpr std::size_t keyBytes = 32;

using Digest = std::array<std::uint8_t, 32>;

struct SessionKeys {
    SymmetricKey clientToServer;  // seals frames from the connecting side
    SymmetricKey serverToClient;  // seals frames from the listening side
    Digest clientProof;           // what the connecting side sends in "proof"
    Digest serverProof;           // what the listening side sends in "welcome"

    // Derived from the device secret, the ephemeral agreement and the transcript.
    SessionKeys(std::span<const std::uint8_t> secret, const SymmetricKey& agreed,
                const Digest& transcript);
};

// 32 bytes from the secure random source.
std::vector<std::uint8_t> newNonce();

// SHA-256 over six items, each as a big-endian 32-bit length and its bytes: the
// transcript label, the kind of the connecting side's opening message, the client's
// and the server's public keys, the client's and the server's nonces.
Digest transcript(std::string_view kind, std::span<const std::uint8_t> clientKey,
                  std::span<const std::uint8_t> serverKey,
                  std::span<const std::uint8_t> clientNonce,
                  std::span<const std::uint8_t> serverNonce);

// The secret a pairing creates: HKDF-SHA256 of the agreement, salted with the transcript.
SecureBytes deviceSecret(const SymmetricKey& agreed, const Digest& transcript);

// 32 lower-case hexadecimal characters naming the holder of `secret`.
std::string deviceID(std::span<const std::uint8_t> secret);

// Equal bytes, compared without stopping at the first difference.
bool matches(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
inline bool matches(std::string_view a, std::string_view b) {
    return matches(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                   std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

// The 30 bits of a typed code, least significant first (each byte 0 or 1); nothing
// when the code, normalised, is not well formed.
std::optional<std::vector<std::uint8_t>> bits(std::string_view code);
// The code's value: base 31 over the alphabet, first character most significant.
std::optional<std::uint32_t> value(std::string_view code);

// HMAC-SHA256 keyed by `nonce` over the commitment label, `from`, `to` and the bit.
Digest commitment(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> from,
                  std::span<const std::uint8_t> to, std::uint8_t bit);

}  // namespace tandrel::Handshake
