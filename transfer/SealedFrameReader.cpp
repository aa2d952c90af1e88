/*
 * Decrypts a frame in a single pass driven by position_, the count of sealed bytes taken so far.
 * begin() fixes the sizes, piece() opens bytes to where target() points and gathers the tag last,
 * and placeBody() runs once, when the inner lengths are complete. A successful pass ends in
 * finish(), a failed one in discard().
 */
#include "transfer/SealedFrameReader.hpp"

#include "platform/system/LargeBuffers.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace tandrel {
namespace {

constexpr std::size_t scratchBytes = 65'536;

Frame::Error notOneFrame() {
    return Frame::Error::malformed("a sealed frame that is not exactly one frame");
}

}  // namespace

SealedFrameReader::SealedFrameReader(const SymmetricKey& key, const ChaChaPoly::Nonce& nonce,
                                     std::vector<std::uint8_t> room)
    : opener_(key, nonce) {
    frame_.payload = std::move(room);
}

void SealedFrameReader::begin(std::span<const std::uint8_t> header, std::size_t payloadBytes) {
    // Set before the checks, so the caller can tell that a frame had begun even when this throws.
    started_ = true;
    if (!header.empty() || payloadBytes < tagBytes)
        throw Frame::Error::malformed("a sealed frame with nothing sealed in it");
    sealedBytes_ = payloadBytes;
    plainBytes_ = payloadBytes - tagBytes;
}

SealedFrameReader::Target SealedFrameReader::target() {
    // If lengthBytes were 8, a header of 10 and a payload of 100 would give 118 plain bytes:
    // positions 8 to 17 open into the header and 18 to 117 into the payload, and piece() keeps the
    // rest as the tag.
    if (position_ < Frame::lengthBytes)
        return {lengths_.data() + position_, std::min(Frame::lengthBytes, plainBytes_)};
    if (!placed_) {
        const std::size_t end = std::min(plainBytes_, position_ + scratchBytes);
        return {scratch_.data(), end};
    }
    const std::size_t headerEnd = Frame::lengthBytes + frame_.header.size();
    if (position_ < headerEnd)
        return {frame_.header.data() + (position_ - Frame::lengthBytes), headerEnd};
    return {frame_.payload.data() + (position_ - headerEnd), plainBytes_};
}

void SealedFrameReader::placeBody() {
    // target() computes its pointers from these lengths, so the exact sum is what keeps the opened
    // bytes inside the header and payload. A frame that is off by one byte goes to scratch
    // instead.
    const auto lengths = FrameWire::readLengths(lengths_);
    // Until the tag is checked the lengths only say where the rest goes.
    placed_ = lengths.header <= Frame::Limits::plain.header &&
              lengths.payload <= Frame::Limits::plain.payload &&
              Frame::lengthBytes + std::size_t{lengths.header} + lengths.payload == plainBytes_;
    if (!placed_) {
        frame_.payload = {};
        scratch_.resize(scratchBytes);
        return;
    }
    frame_.header.resize(lengths.header);
    // A room that is too small is let go rather than grown: growing would copy it.
    if (frame_.payload.capacity() < lengths.payload) {
        frame_.payload = {};
        LargeBuffers::reserve(frame_.payload, lengths.payload);
    }
    frame_.payload.resize(lengths.payload);
}

void SealedFrameReader::piece(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > sealedBytes_ - position_) throw notOneFrame();
    while (!bytes.empty()) {
        std::size_t count = 0;
        if (position_ < plainBytes_) {
            const Target into = target();
            count = std::min(bytes.size(), into.end - position_);
            opener_.update(bytes.first(count), into.to);
        } else {
            count = std::min(bytes.size(), sealedBytes_ - position_);
            std::memcpy(tag_.data() + (position_ - plainBytes_), bytes.data(), count);
        }
        position_ += count;
        bytes = bytes.subspan(count);
        // The first stretch ends at lengthBytes, so this position is met exactly. The second test
        // keeps out a shorter plain text, where the same position would fall among the tag bytes.
        if (position_ == Frame::lengthBytes && plainBytes_ >= Frame::lengthBytes) placeBody();
    }
}

Frame SealedFrameReader::finish() {
    if (position_ != sealedBytes_) throw notOneFrame();
    // Throws for a wrong tag, so the layout errors below are reported for authentic frames alone.
    opener_.finish(tag_);
    if (!placed_) {
        // Authentic, but not laid out as one frame.
        if (plainBytes_ >= Frame::lengthBytes)
            FrameWire::check(FrameWire::readLengths(lengths_), Frame::Limits::plain);
        throw notOneFrame();
    }
    return std::move(frame_);
}

void SealedFrameReader::discard() noexcept {
    // Nothing of a frame that failed to open may be used.
    if (placed_) {
        // Before placement the payload is still the caller's room with nothing opened into it.
        // OPENSSL_cleanse is used because an ordinary clearing of memory about to be dropped may
        // be optimised away.
        if (!frame_.payload.empty()) OPENSSL_cleanse(frame_.payload.data(), frame_.payload.size());
        if (!frame_.header.empty()) OPENSSL_cleanse(frame_.header.data(), frame_.header.size());
    }
    if (!scratch_.empty()) OPENSSL_cleanse(scratch_.data(), scratch_.size());
    frame_ = Frame{};
}

}  // namespace tandrel
