#pragma once
// Opens one sealed frame as its bytes arrive (see SecureLink.hpp for the layout): the
// inner lengths come first and say where the header and payload go, and every later
// byte is decrypted straight into its place, so the sealed bytes are never gathered
// and the inner frame is never moved after opening. Nothing of the frame may be used
// before finish() has checked the tag.

#include "platform/crypto/ChaChaPolyStream.hpp"
#include "transfer/FrameLink.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandrel {

class SealedFrameReader final : public FrameConsumer {
public:
    static constexpr std::size_t tagBytes = ChaChaPoly::tagSize;

    // `room`: memory for the payload, used when it is large enough.
    SealedFrameReader(const SymmetricKey& key, const ChaChaPoly::Nonce& nonce,
                      std::vector<std::uint8_t> room = {});

    // Frame::Error::malformed for an outer frame with a header, or too short to hold a tag.
    void begin(std::span<const std::uint8_t> header, std::size_t payloadBytes) override;
    void piece(std::span<const std::uint8_t> bytes) override;

    // True once a sealed frame began to arrive.
    bool started() const { return started_; }
    // The opened frame, once every byte came: CryptoError when the frame is not
    // authentic; Frame::Error when it is, but does not hold exactly one inner frame
    // within Frame::Limits::plain.
    Frame finish();
    // Wipes what was opened of a frame that will not be finished.
    void discard() noexcept;

private:
    // Where the byte at `position_` is opened to, and where that stretch ends.
    struct Target {
        std::uint8_t* to;
        std::size_t end;
    };
    Target target();
    // The inner lengths are in: the frame is opened in place when they describe
    // exactly the sealed bytes, and otherwise only checked.
    void placeBody();

    ChaChaPoly::Opener opener_;
    bool started_ = false;
    std::size_t sealedBytes_ = 0;  // the outer payload: the plain bytes and the tag
    std::size_t plainBytes_ = 0;
    std::size_t position_ = 0;
    std::array<std::uint8_t, Frame::lengthBytes> lengths_{};
    std::array<std::uint8_t, tagBytes> tag_{};
    bool placed_ = false;
    Frame frame_;
    // Where the bytes of a frame laid out otherwise are opened, only to be checked.
    std::vector<std::uint8_t> scratch_;
};

}  // namespace tandrel
