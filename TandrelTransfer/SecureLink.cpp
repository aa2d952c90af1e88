#include "TandrelTransfer/SecureLink.hpp"

#include "platform/crypto/ChaChaPolyStream.hpp"
#include "platform/system/LargeBuffers.hpp"

#include <openssl/crypto.h>

#include <array>
#include <limits>

namespace tandrel {
namespace {

// The opened bytes must hold one inner frame and nothing else. The frame's payload
// keeps the opened buffer, so a large payload is not copied again.
Frame exactlyOneFrame(std::vector<std::uint8_t> bytes) {
    const auto notOne = [] {
        return Frame::Error::malformed("a sealed frame that is not exactly one frame");
    };
    if (bytes.size() < Frame::lengthBytes) throw notOne();
    const auto lengths = FrameWire::readLengths(bytes);
    FrameWire::check(lengths, Frame::Limits::plain);
    const std::size_t headerEnd = Frame::lengthBytes + lengths.header;
    if (bytes.size() != headerEnd + lengths.payload) throw notOne();
    Frame frame;
    frame.header.assign(bytes.begin() + Frame::lengthBytes,
                        bytes.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    frame.payload = std::move(bytes);
    return frame;
}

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
    for (int i = 0; i < 8; ++i)
        bytes[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return bytes;
}

void SecureLink::send(const Frame& frame) {
    std::lock_guard lock(sending_);
    const auto frameNonce = nonce(spend(sent_));
    // The inner frame's pieces are sealed straight into the outgoing buffer, which is
    // kept for the next frame: the payload is read once, by the cipher.
    const auto lengths = FrameWire::lengthsToSend(frame, Frame::Limits::plain);
    const std::size_t plainBytes = Frame::lengthBytes + frame.header.size() + frame.payload.size();
    Frame outer;
    outer.payload = std::move(spare_);
    if (outer.payload.capacity() < plainBytes + tagBytes)
        LargeBuffers::reserve(outer.payload, plainBytes + tagBytes);
    outer.payload.resize(plainBytes + tagBytes);
    std::uint8_t* out = outer.payload.data();
    ChaChaPoly::Sealer sealer(sendingKey_, frameNonce);
    sealer.update(lengths, out);
    sealer.update(frame.header, out + Frame::lengthBytes);
    sealer.update(frame.payload, out + Frame::lengthBytes + frame.header.size());
    sealer.finish(std::span<std::uint8_t, tagBytes>(out + plainBytes, tagBytes));
    transport_->send(outer);
    spare_ = std::move(outer.payload);
}

Frame SecureLink::receive() {
    std::lock_guard lock(receiving_);
    Frame outer = transport_->receive(Frame::Limits::sealed);
    try {
        const auto frameNonce = nonce(spend(received_));
        if (!outer.header.empty() || outer.payload.size() < tagBytes)
            throw Frame::Error::malformed("a sealed frame with nothing sealed in it");
        std::vector<std::uint8_t>& bytes = outer.payload;
        const std::size_t plainBytes = bytes.size() - tagBytes;
        if (auto frame = openInPieces(bytes, frameNonce)) return std::move(*frame);
        // Not laid out as one frame (or not authentic): opened whole, so that a
        // forged frame fails as forged and a genuine one is judged by its layout.
        ChaChaPoly::open(bytes, receivingKey_, frameNonce, {}, std::span(bytes).first(plainBytes));
        bytes.resize(plainBytes);
        return exactlyOneFrame(std::move(bytes));
    } catch (...) {
        transport_->close();
        throw;
    }
}

std::optional<Frame> SecureLink::openInPieces(std::vector<std::uint8_t>& bytes,
                                              const ChaChaPoly::Nonce& frameNonce) {
    const std::size_t plainBytes = bytes.size() - tagBytes;
    if (plainBytes < Frame::lengthBytes) return std::nullopt;
    const std::span<const std::uint8_t, tagBytes> tag(bytes.data() + plainBytes, tagBytes);
    ChaChaPoly::Opener opener(receivingKey_, frameNonce, tag);
    // The lengths come first; until the tag is checked they only say where the rest goes.
    std::array<std::uint8_t, Frame::lengthBytes> lengthBytes{};
    opener.update(std::span(bytes).first(Frame::lengthBytes), lengthBytes.data());
    const auto lengths = FrameWire::readLengths(lengthBytes);
    if (lengths.header > Frame::Limits::plain.header ||
        lengths.payload > Frame::Limits::plain.payload ||
        Frame::lengthBytes + std::size_t{lengths.header} + lengths.payload != plainBytes)
        return std::nullopt;
    // The payload is opened into the buffer of an earlier frame, whose memory is already
    // in place, rather than moved down after opening in place.
    Frame frame;
    frame.header.resize(lengths.header);
    frame.payload = std::move(spareReceived_);
    if (frame.payload.capacity() < lengths.payload)
        LargeBuffers::reserve(frame.payload, lengths.payload);
    frame.payload.resize(lengths.payload);
    const auto body = std::span<const std::uint8_t>(bytes).subspan(Frame::lengthBytes);
    opener.update(body.first(lengths.header), frame.header.data());
    opener.update(body.subspan(lengths.header, lengths.payload), frame.payload.data());
    try {
        opener.finish();
    } catch (...) {
        // Nothing of a frame that failed to open may be used.
        OPENSSL_cleanse(frame.payload.data(), frame.payload.size());
        throw;
    }
    spareReceived_ = std::move(bytes);
    return frame;
}

void SecureLink::close() noexcept {
    transport_->close();
}

}  // namespace tandrel
