#pragma once
// The unit of every exchange with a peer: a small header (JSON text, or nothing) and
// a bulk payload, with the size limits every reader applies before it accepts one.
//
// Wire form: header length H and payload length P, each unsigned 32-bit
// little-endian, then the H header bytes and the P payload bytes. Frames follow each
// other with nothing between them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct Frame {
    static constexpr std::size_t maximumHeaderBytes = 65'536;
    static constexpr std::size_t maximumPayloadBytes = 67'108'864;
    // The two length fields that open every frame.
    static constexpr std::size_t lengthBytes = 8;

    // The largest header and payload an operation accepts (a length equal to the
    // limit is accepted).
    struct Limits {
        std::size_t header = 0;
        std::size_t payload = 0;

        // Inner frames, sealed and opened by a secure link; a network link's plain receive.
        static const Limits plain;
        // Every handshake message received: at most 4,096 bytes of JSON, no payload.
        static const Limits handshake;
        // Every outer frame a secure link receives: no header, one sealed inner frame.
        static const Limits sealed;
        // Every frame a network link sends.
        static const Limits outermost;

        friend bool operator==(const Limits&, const Limits&) = default;
    };

    // The failures of this layer; they carry no sentence of their own.
    class Error : public std::exception {
    public:
        enum class Kind { headerTooLarge, payloadTooLarge, malformed };

        static Error headerTooLarge(std::uint64_t length);
        static Error payloadTooLarge(std::uint64_t length);
        // `phrase`: a short lower-case phrase saying what was wrong for the layer above.
        static Error malformed(std::string phrase);

        Kind kind() const { return kind_; }
        std::uint64_t length() const { return length_; }       // headerTooLarge, payloadTooLarge
        const std::string& phrase() const { return phrase_; }  // malformed

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.length_ == b.length_ && a.phrase_ == b.phrase_;
        }
        const char* what() const noexcept override { return detail_.c_str(); }

    private:
        Error(Kind kind, std::uint64_t length, std::string phrase);

        Kind kind_;
        std::uint64_t length_ = 0;
        std::string phrase_;
        std::string detail_;
    };

    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> payload;

    // The frame's wire bytes; headerTooLarge or payloadTooLarge when a field is
    // longer than `limits` allow (header first), before anything is produced.
    std::vector<std::uint8_t> encoded(const Limits& limits) const;
    // The wire bytes with `spare` bytes of unused capacity behind them, for a caller
    // that appends in place (a secure link's tag).
    std::vector<std::uint8_t> encoded(const Limits& limits, std::size_t spare) const;
    // The same, written over `into`, whose room is reused when it is large enough.
    void encode(std::vector<std::uint8_t>& into, const Limits& limits, std::size_t spare) const;

    // The first complete frame in `buffer`, which is then left holding only the bytes
    // after it; nothing while the buffer does not yet hold a whole frame. The lengths
    // are checked against `limits` as soon as their 8 bytes are in, before the body
    // has arrived. The buffer is unchanged when this throws or returns nothing.
    static std::optional<Frame> take(std::vector<std::uint8_t>& buffer, const Limits& limits);

    // The header's bytes as text, and a frame whose header is the given text.
    std::string_view headerText() const {
        return {reinterpret_cast<const char*>(header.data()), header.size()};
    }
    static Frame withHeader(std::string_view text, std::vector<std::uint8_t> payload = {});

    friend bool operator==(const Frame&, const Frame&) = default;
};

namespace FrameWire {
struct Lengths {
    std::uint32_t header = 0;
    std::uint32_t payload = 0;
};
// The two lengths at the start of `bytes` (at least 8 bytes).
Lengths readLengths(std::span<const std::uint8_t> bytes);
void writeLengths(std::uint32_t header, std::uint32_t payload, std::uint8_t* out);
// Throws headerTooLarge or payloadTooLarge when the lengths exceed `limits`.
void check(Lengths lengths, const Frame::Limits& limits);
// The 8 length bytes of a frame about to be sent; headerTooLarge or payloadTooLarge
// first when it does not fit `limits`.
std::array<std::uint8_t, Frame::lengthBytes> lengthsToSend(const Frame& frame,
                                                           const Frame::Limits& limits);
std::array<std::uint8_t, Frame::lengthBytes> lengthsToSend(std::size_t header, std::size_t payload,
                                                           const Frame::Limits& limits);
}  // namespace FrameWire

}  // namespace tandrel
