/*
 * Converts frames to and from their wire bytes and holds the size limits that both directions
 * apply. Sending goes through Frame::encode, which lays out a whole frame in one buffer, or
 * through lengthsToSend, which yields only the 8 opening bytes. Receiving goes through readLengths
 * and check, which Frame::take combines with cutting the body out of a buffer. In both directions
 * the lengths are compared with the limits before a body is copied, and the header is judged
 * before the payload.
 */
#include "transfer/Frame.hpp"

#include "core/util/ByteCursor.hpp"
#include "platform/system/LargeBuffers.hpp"

#include <algorithm>
#include <array>

namespace tandrel {

const Frame::Limits Frame::Limits::plain{maximumHeaderBytes, maximumPayloadBytes};
const Frame::Limits Frame::Limits::handshake{4'096, 0};
// Length fields, the largest inner header and payload, and the authentication tag.
const Frame::Limits Frame::Limits::sealed{
    0, lengthBytes + maximumHeaderBytes + maximumPayloadBytes + 16};
// The larger of each field among the limits above, so plain, handshake and sealed frames all fit:
// 65,536 header bytes and 8 + 65,536 + 67,108,864 + 16 = 67,174,424 payload bytes.
const Frame::Limits Frame::Limits::outermost{maximumHeaderBytes, sealed.payload};

Frame::Error::Error(Kind kind, std::uint64_t length, std::string phrase)
    : kind_(kind), length_(length), phrase_(std::move(phrase)) {
    // The text is built once here because what() is noexcept and hands out a pointer into detail_,
    // which must live as long as the error.
    switch (kind_) {
        case Kind::headerTooLarge:
            detail_ = "a frame header of " + std::to_string(length_) + " bytes is too large";
            break;
        case Kind::payloadTooLarge:
            detail_ = "a frame payload of " + std::to_string(length_) + " bytes is too large";
            break;
        case Kind::malformed:
            detail_ = phrase_;
            break;
    }
}

Frame::Error Frame::Error::headerTooLarge(std::uint64_t length) {
    return Error(Kind::headerTooLarge, length, {});
}

Frame::Error Frame::Error::payloadTooLarge(std::uint64_t length) {
    return Error(Kind::payloadTooLarge, length, {});
}

Frame::Error Frame::Error::malformed(std::string phrase) {
    return Error(Kind::malformed, 0, std::move(phrase));
}

namespace FrameWire {

Lengths readLengths(std::span<const std::uint8_t> bytes) {
    ByteCursor cursor(bytes);
    Lengths lengths;
    lengths.header = cursor.takeUInt32();
    lengths.payload = cursor.takeUInt32();
    return lengths;
}

// `out` must have room for 8 bytes. Shifting fixes the byte order whatever the machine's own is: a
// header length of 0x00010203 is written as 03 02 01 00.
void writeLengths(std::uint32_t header, std::uint32_t payload, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(header >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(payload >> (8 * i));
    }
}

void check(Lengths lengths, const Frame::Limits& limits) {
    if (lengths.header > limits.header) throw Frame::Error::headerTooLarge(lengths.header);
    if (lengths.payload > limits.payload) throw Frame::Error::payloadTooLarge(lengths.payload);
}

std::array<std::uint8_t, Frame::lengthBytes> lengthsToSend(const Frame& frame,
                                                           const Frame::Limits& limits) {
    return lengthsToSend(frame.header.size(), frame.payload.size(), limits);
}

std::array<std::uint8_t, Frame::lengthBytes> lengthsToSend(std::size_t header, std::size_t payload,
                                                           const Frame::Limits& limits) {
    // Compared at full width, before the casts below: a length of 2^32 + 5 is refused here, where
    // a narrowed one would pass as 5.
    if (header > limits.header) throw Frame::Error::headerTooLarge(header);
    if (payload > limits.payload) throw Frame::Error::payloadTooLarge(payload);
    // Every limit fits in 32 bits, so the lengths cannot be cut.
    std::array<std::uint8_t, Frame::lengthBytes> lengths{};
    writeLengths(static_cast<std::uint32_t>(header), static_cast<std::uint32_t>(payload),
                 lengths.data());
    return lengths;
}

}  // namespace FrameWire

std::vector<std::uint8_t> Frame::encoded(const Limits& limits) const {
    return encoded(limits, 0);
}

std::vector<std::uint8_t> Frame::encoded(const Limits& limits, std::size_t spare) const {
    std::vector<std::uint8_t> bytes;
    encode(bytes, limits, spare);
    return bytes;
}

void Frame::encode(std::vector<std::uint8_t>& into, const Limits& limits, std::size_t spare) const {
    // Both checks come before `into` is cleared, so a refused frame leaves the caller's buffer as
    // it was.
    if (header.size() > limits.header) throw Error::headerTooLarge(header.size());
    if (payload.size() > limits.payload) throw Error::payloadTooLarge(payload.size());
    // Every limit fits in 32 bits, so the lengths below cannot be cut.
    const std::size_t total = lengthBytes + header.size() + payload.size();
    // `into` must not be this frame's own header or payload, which would be emptied here before
    // being copied.
    into.clear();
    LargeBuffers::reserve(into, total + spare);
    // Appended rather than resized and overwritten: a large payload is written once.
    std::array<std::uint8_t, lengthBytes> lengths{};
    FrameWire::writeLengths(static_cast<std::uint32_t>(header.size()),
                            static_cast<std::uint32_t>(payload.size()), lengths.data());
    into.insert(into.end(), lengths.begin(), lengths.end());
    into.insert(into.end(), header.begin(), header.end());
    into.insert(into.end(), payload.begin(), payload.end());
}

std::optional<Frame> Frame::take(std::vector<std::uint8_t>& buffer, const Limits& limits) {
    if (buffer.size() < lengthBytes) return std::nullopt;
    const auto lengths = FrameWire::readLengths(buffer);
    FrameWire::check(lengths, limits);
    // With a header of 2 and a payload of 5 these are 10 and 15: a buffer of 14 bytes has to wait,
    // and one of 20 keeps its last 5.
    const std::size_t headerEnd = lengthBytes + lengths.header;
    const std::size_t frameEnd = headerEnd + lengths.payload;
    if (buffer.size() < frameEnd) return std::nullopt;
    const auto begin = buffer.begin();
    Frame frame;
    frame.header.assign(begin + lengthBytes, begin + static_cast<std::ptrdiff_t>(headerEnd));
    frame.payload.assign(begin + static_cast<std::ptrdiff_t>(headerEnd),
                         begin + static_cast<std::ptrdiff_t>(frameEnd));
    // The remainder is built as a new vector before it replaces the old one, so a failed
    // allocation leaves the buffer whole. It has to come last, since `begin` points into the old
    // storage.
    buffer = std::vector<std::uint8_t>(begin + static_cast<std::ptrdiff_t>(frameEnd), buffer.end());
    return frame;
}

// No size is checked here; the limits are applied when the frame is encoded or its lengths are
// prepared for sending.
Frame Frame::withHeader(std::string_view text, std::vector<std::uint8_t> payload) {
    Frame frame;
    frame.header.assign(text.begin(), text.end());
    frame.payload = std::move(payload);
    return frame;
}

}  // namespace tandrel
