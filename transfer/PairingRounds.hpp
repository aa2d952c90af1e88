#pragma once
// The pairing code compared without ever sending it: both ends turn their code into
// 30 bits and run one commit-and-reveal round per bit. In each round each end
// commits to its bit (a keyed hash over a fresh nonce, both ephemeral public keys and
// the bit) before either reveals its nonce; each end checks the other's commitment
// against its own bit. The computer checks before it reveals, so a wrong code ends at the
// first differing bit without the computer's nonce for it ever being sent.
//
// Messages cross in this order each round: device "commit", computer "commit", device
// "reveal", computer "reveal".

#include "transfer/FrameLink.hpp"

#include <cstdint>
#include <span>

namespace tandrel::PairingRounds {

// Each returns when every round matched and throws PairingDesk::Refusal(wrongCode)
// on a mismatch, a missing commitment or a missing reveal; transport, frame and
// decoding errors and a received "refused" pass unchanged.
void asDevice(std::span<const std::uint8_t> bits, FrameTransport& transport,
              std::span<const std::uint8_t> own, std::span<const std::uint8_t> peer);
void asComputer(std::span<const std::uint8_t> bits, FrameTransport& transport,
                std::span<const std::uint8_t> own, std::span<const std::uint8_t> peer);

}  // namespace tandrel::PairingRounds
