/*
 * Cuts a byte stream into frames. The caller reads into what space() returns, reports the count to
 * filled(), then calls take() until it yields nothing. begin_ and end_ bound the unread bytes in
 * staging_; lengths_ is set while a frame's body is incomplete, and partial_ collects that body.
 * Large bodies bypass staging_, with target_ and granted_ carrying that choice from space() to
 * filled().
 */
#include "TandrelTransfer/FrameAssembler.hpp"

#include <algorithm>
#include <cstring>

namespace tandrel {

void FrameAssembler::moveStaged(std::vector<std::uint8_t>& into, std::size_t wanted) {
    const std::size_t count = std::min(wanted - into.size(), staged());
    if (count == 0) return;
    const auto from = staging_.begin() + static_cast<std::ptrdiff_t>(begin_);
    into.insert(into.end(), from, from + static_cast<std::ptrdiff_t>(count));
    begin_ += count;
}

std::optional<Frame> FrameAssembler::take(const Frame::Limits& limits) {
    if (!lengths_) {
        if (staged() < Frame::lengthBytes) return std::nullopt;
        const auto lengths =
            FrameWire::readLengths(std::span(staging_).subspan(begin_, Frame::lengthBytes));
        // Checked before anything is reserved or consumed, so lengths that are refused cost no
        // memory and stay staged.
        FrameWire::check(lengths, limits);
        begin_ += Frame::lengthBytes;
        lengths_ = lengths;
        partial_ = Frame{};
        // Capacity only: memory is committed as the body's bytes are written.
        partial_.header.reserve(lengths.header);
        partial_.payload.reserve(lengths.payload);
    } else {
        // The limits may differ from the earlier call's, so a half-received frame is judged again.
        FrameWire::check(*lengths_, limits);
    }
    moveStaged(partial_.header, lengths_->header);
    if (partial_.header.size() == lengths_->header) moveStaged(partial_.payload, lengths_->payload);
    if (begin_ == end_) begin_ = end_ = 0;
    if (partial_.header.size() < lengths_->header || partial_.payload.size() < lengths_->payload)
        return std::nullopt;
    lengths_.reset();
    return std::move(partial_);
}

std::span<std::uint8_t> FrameAssembler::space(std::size_t maximum) {
    maximum = std::max<std::size_t>(maximum, 1);
    if (lengths_ && staged() == 0) {
        // A large body goes straight where it belongs; a small rest may share its
        // read with the frames behind it.
        const bool inHeader = partial_.header.size() < lengths_->header;
        auto& into = inHeader ? partial_.header : partial_.payload;
        const std::size_t rest = (inHeader ? lengths_->header : lengths_->payload) - into.size();
        if (rest >= stagingBytes) {
            target_ = inHeader ? Target::header : Target::payload;
            granted_ = std::min(rest, maximum);
            const std::size_t start = into.size();
            // The body's size runs ahead of its data until filled() trims it: with 1000 granted
            // and 600 read, the last 400 are cut. take() must not run in between, or it would
            // count unread bytes as received.
            into.resize(start + granted_);
            return std::span(into).subspan(start, granted_);
        }
    }
    if (staging_.empty()) staging_.resize(stagingBytes);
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
    count = std::min(count, granted_);
    switch (target_) {
        case Target::staging:
            end_ += count;
            break;
        case Target::header:
            partial_.header.resize(partial_.header.size() - (granted_ - count));
            break;
        case Target::payload:
            partial_.payload.resize(partial_.payload.size() - (granted_ - count));
            break;
    }
    granted_ = 0;
    target_ = Target::staging;
}

}  // namespace tandrel
