#include "TandrelTransfer/SecureLink.hpp"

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
    // Encoded once, with room for the tag, and sealed in place.
    std::vector<std::uint8_t> bytes = std::move(spare_);
    frame.encode(bytes, Frame::Limits::plain, tagBytes);
    const std::size_t plainBytes = bytes.size();
    bytes.resize(plainBytes + tagBytes);
    ChaChaPoly::seal(std::span(bytes).first(plainBytes), sendingKey_, frameNonce, {}, bytes);
    Frame outer;
    outer.payload = std::move(bytes);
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
        ChaChaPoly::open(bytes, receivingKey_, frameNonce, {}, std::span(bytes).first(plainBytes));
        bytes.resize(plainBytes);
        return exactlyOneFrame(std::move(bytes));
    } catch (...) {
        transport_->close();
        throw;
    }
}

void SecureLink::close() noexcept {
    transport_->close();
}

}  // namespace tandrel
