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

#include "TandrelTransfer/FrameLink.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/SymmetricKey.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    // Receives, opens and returns one frame. A failure of the transport is thrown as
    // it came (the counter does not move); any later failure closes the transport,
    // then throws Frame::Error::malformed or the cipher's CryptoError.
    Frame receive() override;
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
    // The last sealed frame's buffer, kept for the next one: streaming large frames
    // then costs no fresh memory on this side.
    std::vector<std::uint8_t> spare_;
    std::uint64_t received_ = 0;
    // The last received sealed buffer, into which the next payload is opened.
    std::vector<std::uint8_t> spareReceived_;

    // Opens a frame laid out as one inner frame straight into its header and payload;
    // nothing when the lengths do not describe exactly the sealed bytes.
    std::optional<Frame> openInPieces(std::vector<std::uint8_t>& bytes,
                                      const ChaChaPoly::Nonce& frameNonce);
};

}  // namespace tandrel
