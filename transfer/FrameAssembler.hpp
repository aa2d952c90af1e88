#pragma once
// Collects a connection's bytes into frames without copying bulk data twice: small
// frames are cut from a staging area that one read may fill with several of them; a
// large frame's body, once its lengths have passed the limits, is read straight into
// the frame's own buffers, which grow only as the bytes arrive.

#include "transfer/Frame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel {

class FrameAssembler {
public:
    static constexpr std::size_t stagingBytes = 65'536;

    // The next complete frame from what has arrived, or nothing yet. Throws
    // Frame::Error (and changes nothing) when the lengths exceed `limits`; that
    // check runs as soon as the 8 length bytes are in.
    std::optional<Frame> take(const Frame::Limits& limits);
    // Room for the next read: 1 to `maximum` bytes. Call after take() gave nothing.
    std::span<std::uint8_t> space(std::size_t maximum);
    // The last read put `count` bytes at the start of the room space() gave.
    void filled(std::size_t count);
    // True between frames: no byte of a next frame has arrived.
    bool isEmpty() const { return !lengths_ && staged() == 0; }

    // For a caller that collects a frame's body itself. Between frames: the next
    // frame's lengths once their 8 bytes are in, checked against `limits` (Frame::Error
    // and nothing changed when they exceed them); the body's bytes are then the
    // caller's to take, with takeStaged() and its own reads. Nothing while take() is
    // still collecting a frame, or the lengths have not all come.
    std::optional<FrameWire::Lengths> takeLengths(const Frame::Limits& limits);
    // Up to `maximum` of the bytes already in, taken; valid until the next space().
    std::span<const std::uint8_t> takeStaged(std::size_t maximum);
    // take() has begun collecting a frame and not yet finished it.
    bool isCollecting() const { return lengths_.has_value(); }

private:
    enum class Target { staging, header, payload };

    // One field of the frame being collected: its buffer, the bytes in it so far
    // (the buffer may already be longer), and its declared length.
    struct Body {
        std::vector<std::uint8_t>& bytes;
        std::size_t& filled;
        std::size_t wanted;
    };

    std::size_t staged() const { return end_ - begin_; }
    Body body(bool header);
    void moveStaged(Body into);

    std::vector<std::uint8_t> staging_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::optional<FrameWire::Lengths> lengths_;  // of the frame being collected
    Frame partial_;
    std::size_t headerFilled_ = 0;
    std::size_t payloadFilled_ = 0;
    Target target_ = Target::staging;
    std::size_t granted_ = 0;
};

}  // namespace tandrel
