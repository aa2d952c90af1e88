#pragma once
// Every frame after a successful handshake, sealed. Each direction has its own key
// and its own frame counter, which is the nonce (four zero bytes, then the counter as
// a big-endian 64-bit number); the nonce never travels. A sealed frame is an outer
// frame with an empty header whose payload is the ChaCha20-Poly1305 ciphertext of
// the inner frame's wire bytes followed by the 16-byte tag, with no associated data.
//
// A receive that fails after its frame arrived (nothing sealed in it, an altered,
// replayed or reordered frame, not exactly one inner frame) closes the transport
// first: the link is never read again after a frame it could not trust.

#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "transfer/FrameLink.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace tandrel {

class SecureLink final : public FrameLink {
public:
    static constexpr std::size_t tagBytes = 16;

    // Takes the transport over; both counters start at 0.
    SecureLink(std::shared_ptr<FrameTransport> transport, SymmetricKey sending,
               SymmetricKey receiving);

    // Seals and sends one frame. The counter is spent first: a frame too large for
    // Frame::Limits::plain throws Frame::Error, and the peer can open nothing this
    // link sends afterwards.
    void send(const Frame& frame) override;
    // The same for a frame in two pieces. The pieces are sealed a little at a time as
    // the transport asks for more, so a large frame is on its way while the rest is
    // still being sealed, and is never gathered into one buffer.
    void sendPieces(std::span<const std::uint8_t> header,
                    std::span<const std::uint8_t> payload) override;
    // Receives, opens and returns one frame, opened as it arrives. A failure of the
    // transport before a sealed frame began is thrown as it came (the counter does
    // not move); any later failure closes the transport, then throws what failed:
    // Frame::Error::malformed, the cipher's CryptoError, or the transport's error.
    Frame receive() override;
    // The payload is opened into `room` when it is large enough; when `room` is at
    // least as long as the payload, no byte of it is cleared first.
    Frame receiveReusing(std::vector<std::uint8_t> room) override;
    void close() noexcept;

    // The nonce of the frame with this counter value.
    static ChaChaPoly::Nonce nonce(std::uint64_t counter);

private:
    std::shared_ptr<FrameTransport> transport_;
    const SymmetricKey sendingKey_;
    const SymmetricKey receivingKey_;
    std::mutex sending_;
    std::mutex receiving_;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace tandrel
