/*
 * Seals and opens frames over one transport, with separate state per direction: a key, a counter
 * and a mutex. Sending encrypts inside the transport's callback and receiving hands the transport
 * a SealedFrameReader, so both work in step with the moving bytes. Holding the mutex for the whole
 * frame keeps the order on the wire equal to the order of the counters.
 */
#include "transfer/SecureLink.hpp"

#include "platform/crypto/ChaChaPolyStream.hpp"
#include "transfer/SealedFrameReader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tandrel {
namespace {

// A counter never wraps: a link fails rather than use a nonce twice.
std::uint64_t spend(std::uint64_t& counter) {
    if (counter == std::numeric_limits<std::uint64_t>::max())
        throw Frame::Error::malformed("a link that has used every nonce");
    return counter++;
}

}  // namespace

SecureLink::SecureLink(std::shared_ptr<FrameTransport> transport, SymmetricKey sending,
                       SymmetricKey receiving)
    : transport_(std::move(transport)),
      sendingKey_(std::move(sending)),
      receivingKey_(std::move(receiving)) {}

ChaChaPoly::Nonce SecureLink::nonce(std::uint64_t counter) {
    ChaChaPoly::Nonce bytes{};
    // Counter 258 is 0x0102, so bytes 10 and 11 become 1 and 2 and the others stay zero.
    for (int i = 0; i < 8; ++i)
        bytes[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return bytes;
}

void SecureLink::send(const Frame& frame) {
    sendPieces(frame.header, frame.payload);
}

void SecureLink::sendPieces(std::span<const std::uint8_t> header,
                            std::span<const std::uint8_t> payload) {
    std::lock_guard lock(sending_);
    const auto frameNonce = nonce(spend(sent_));
    const auto lengths =
        FrameWire::lengthsToSend(header.size(), payload.size(), Frame::Limits::plain);
    // The inner frame's wire bytes, one piece after another, then the tag.
    const std::array<std::span<const std::uint8_t>, 3> plain{lengths, header, payload};
    const std::size_t plainBytes = Frame::lengthBytes + header.size() + payload.size();
    ChaChaPoly::Sealer sealer(sendingKey_, frameNonce);
    std::array<std::uint8_t, tagBytes> tag{};
    std::size_t piece = 0;
    std::size_t offset = 0;  // within plain[piece]
    std::size_t tagSent = 0;
    // The transport may ask in several rooms of differing sizes, so the place in the frame is kept
    // outside the lambda. The rooms must add up to the promised size and no more.
    transport_->sendProduced(plainBytes + tagBytes, [&](std::span<std::uint8_t> room) {
        while (!room.empty()) {
            // Steps over empty pieces, such as the header of a frame that has none. Passing the
            // last piece computes the tag, once, after all plain bytes have been sealed.
            while (piece < plain.size() && offset == plain[piece].size()) {
                ++piece;
                offset = 0;
                if (piece == plain.size()) sealer.finish(tag);
            }
            std::size_t count = 0;
            if (piece < plain.size()) {
                count = std::min(room.size(), plain[piece].size() - offset);
                sealer.update(plain[piece].subspan(offset, count), room.data());
                offset += count;
            } else {
                count = std::min(room.size(), tagBytes - tagSent);
                std::memcpy(room.data(), tag.data() + tagSent, count);
                tagSent += count;
            }
            room = room.subspan(count);
        }
    });
}

Frame SecureLink::receive() {
    return receiveReusing({});
}

Frame SecureLink::receiveReusing(std::vector<std::uint8_t> room) {
    std::lock_guard lock(receiving_);
    // spend() is not used here: the counter must stay put until a frame has come, and this failure
    // also closes the transport.
    if (received_ == std::numeric_limits<std::uint64_t>::max()) {
        transport_->close();
        throw Frame::Error::malformed("a link that has used every nonce");
    }
    SealedFrameReader reader(receivingKey_, nonce(received_), std::move(room));
    try {
        transport_->receiveConsumed(Frame::Limits::sealed, reader);
        ++received_;
        return reader.finish();
    } catch (...) {
        reader.discard();
        // If no frame had begun, the link stays open and the counter has not moved, so a later
        // receive can use the same nonce.
        if (reader.started()) transport_->close();
        throw;
    }
}

void SecureLink::close() noexcept {
    // Takes neither mutex, so it does not wait behind a send or receive in progress.
    transport_->close();
}

}  // namespace tandrel
