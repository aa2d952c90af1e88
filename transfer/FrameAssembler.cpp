/*
 * Gathers the bytes of successive reads into frames. The caller repeats one cycle: take() until it
 * gives nothing, space() for room, a read into that room, then filled() with the count. Bytes
 * between begin_ and end_ of the staging area have arrived but belong to no body yet; a set
 * lengths_ means a frame's body is being collected in partial_. space() records where the room
 * lies, and filled() relies on that to advance the right counter.
 */
#include "transfer/FrameAssembler.hpp"

#include "platform/system/LargeBuffers.hpp"

#include <algorithm>
#include <cstring>

namespace tandrel {

// Needs lengths_ to be set. The references let moveStaged() advance the member counters directly.
FrameAssembler::Body FrameAssembler::body(bool header) {
    return header ? Body{partial_.header, headerFilled_, lengths_->header}
                  : Body{partial_.payload, payloadFilled_, lengths_->payload};
}

void FrameAssembler::moveStaged(Body into) {
    const std::size_t count = std::min(into.wanted - into.filled, staged());
    if (count == 0) return;
    // Grows only: space() may already have made the buffer longer than its filled part. It is not
    // sized past `wanted`, so a full field has exactly its declared length.
    if (into.bytes.size() < into.filled + count) into.bytes.resize(into.filled + count);
    std::memcpy(into.bytes.data() + into.filled, staging_.data() + begin_, count);
    into.filled += count;
    begin_ += count;
}

std::optional<Frame> FrameAssembler::take(const Frame::Limits& limits) {
    if (!lengths_) {
        if (staged() < Frame::lengthBytes) return std::nullopt;
        const auto lengths =
            FrameWire::readLengths(std::span(staging_).subspan(begin_, Frame::lengthBytes));
        // Checked before begin_ moves, so after a throw the length bytes are still staged and the
        // next call sees them again.
        FrameWire::check(lengths, limits);
        begin_ += Frame::lengthBytes;
        lengths_ = lengths;
        partial_ = Frame{};
        headerFilled_ = payloadFilled_ = 0;
        // Capacity only: memory is committed as the body's bytes come in.
        partial_.header.reserve(lengths.header);
        LargeBuffers::reserve(partial_.payload, lengths.payload);
    } else {
        // A later call may bring other limits than the one that accepted these lengths.
        FrameWire::check(*lengths_, limits);
    }
    moveStaged(body(true));
    // Payload bytes follow the header on the wire, so none may be moved until the header is full;
    // an empty header counts as full at once.
    if (headerFilled_ == lengths_->header) moveStaged(body(false));
    if (begin_ == end_) begin_ = end_ = 0;
    if (headerFilled_ < lengths_->header || payloadFilled_ < lengths_->payload) return std::nullopt;
    lengths_.reset();
    return std::move(partial_);
}

std::optional<FrameWire::Lengths> FrameAssembler::takeLengths(const Frame::Limits& limits) {
    if (lengths_ || staged() < Frame::lengthBytes) return std::nullopt;
    const auto lengths =
        FrameWire::readLengths(std::span(staging_).subspan(begin_, Frame::lengthBytes));
    FrameWire::check(lengths, limits);
    // lengths_ stays unset, so the body is not tracked here: the caller must take exactly that
    // many header and payload bytes before asking for another frame.
    begin_ += Frame::lengthBytes;
    return lengths;
}

std::span<const std::uint8_t> FrameAssembler::takeStaged(std::size_t maximum) {
    const std::size_t count = std::min(maximum, staged());
    const auto taken = std::span<const std::uint8_t>(staging_).subspan(begin_, count);
    begin_ += count;
    // The bytes stay where they are until the next read is given room.
    if (begin_ == end_) begin_ = end_ = 0;
    return taken;
}

std::span<std::uint8_t> FrameAssembler::space(std::size_t maximum) {
    maximum = std::max<std::size_t>(maximum, 1);
    // Staged bytes arrived earlier than the next read's, so reading straight into the body is
    // allowed only once none are left.
    if (lengths_ && staged() == 0) {
        // A large rest of the body goes straight where it belongs; a small one may
        // share its read with the frames behind it.
        const bool inHeader = headerFilled_ < lengths_->header;
        const Body into = body(inHeader);
        const std::size_t rest = into.wanted - into.filled;
        // With 200,000 bytes wanted and full reads of 65,536, three go straight into the body and
        // the last 3,392 come through staging.
        if (rest >= stagingBytes) {
            // The body grows a read's worth at a time and never shrinks, so each byte
            // is cleared once however little a read brings.
            const std::size_t grant = std::min(rest, maximum);
            if (into.bytes.size() < into.filled + grant)
                into.bytes.resize(std::min(into.wanted, into.filled + maximum));
            target_ = inHeader ? Target::header : Target::payload;
            granted_ = grant;
            return std::span(into.bytes).subspan(into.filled, grant);
        }
    }
    if (staging_.empty()) staging_.resize(stagingBytes);
    // After take() gave nothing at most 7 bytes are staged, part of a next frame's lengths, so
    // moving them to the front always frees room: with begin_ at 65,530, six bytes move and 65,530
    // are free.
    if (end_ == stagingBytes && begin_ > 0) {
        std::memmove(staging_.data(), staging_.data() + begin_, staged());
        end_ -= begin_;
        begin_ = 0;
    }
    target_ = Target::staging;
    granted_ = std::min(stagingBytes - end_, maximum);
    return std::span(staging_).subspan(end_, granted_);
}

void FrameAssembler::filled(std::size_t count) {
    // A count beyond the room granted is cut to it, and since the grant is cleared below, a second
    // call without a new space() adds nothing.
    count = std::min(count, granted_);
    switch (target_) {
        case Target::staging:
            end_ += count;
            break;
        case Target::header:
            headerFilled_ += count;
            break;
        case Target::payload:
            payloadFilled_ += count;
            break;
    }
    granted_ = 0;
    target_ = Target::staging;
}

}  // namespace tandrel
