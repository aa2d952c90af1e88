#pragma once
// One message of the handshake, sent as the JSON header of a frame with no payload.
// Keys are the field names; absent fields are left out, null reads as absent,
// unknown keys are ignored, bytes are standard base64. Decoding requires only
// "kind"; a value of the wrong type, or a "device" other than "phone" and "mac",
// makes the whole message undecodable.

#include "transfer/FrameLink.hpp"
#include "transfer/PairingDesk.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct HandshakeMessage {
    // Raised on the receiving end of a "refused" message.
    class Refused : public std::exception {
    public:
        Refused(std::string reason, std::optional<PairingDesk::Refusal::Kind> refusal);
        // The message's reason (empty when it had none); the refusal, when the
        // message named one this side knows.
        const std::string& reason() const { return reason_; }
        const std::optional<PairingDesk::Refusal::Kind>& refusal() const { return refusal_; }
        const char* what() const noexcept override { return detail_.c_str(); }

    private:
        std::string reason_;
        std::optional<PairingDesk::Refusal::Kind> refusal_;
        std::string detail_;
    };

    // Nesting allowed in a message; the protocol's messages are flat.
    static constexpr int maximumDepth = 16;

    std::string kind;
    std::optional<std::int64_t> version;
    std::optional<std::vector<std::uint8_t>> nonce;
    std::optional<std::vector<std::uint8_t>> key;
    std::optional<std::string> name;
    std::optional<PairingDesk::Device::Kind> device;
    std::optional<std::string> deviceID;
    std::optional<std::vector<std::uint8_t>> commitment;
    std::optional<std::vector<std::uint8_t>> reveal;
    std::optional<std::vector<std::uint8_t>> proof;
    std::optional<std::string> reason;
    std::optional<std::string> refusal;

    HandshakeMessage() = default;
    explicit HandshakeMessage(std::string kind) : kind(std::move(kind)) {}
    // A "refused" message: the refusal's device-facing sentence and its raw value.
    static HandshakeMessage refusalOf(const PairingDesk::Refusal& refusal);

    std::string encoded() const;
    // Throws DecodingError when the text is not such a message.
    static HandshakeMessage decoded(std::string_view json);

    friend bool operator==(const HandshakeMessage&, const HandshakeMessage&) = default;
};

// Sends the message as one frame (JSON header, empty payload) through the transport.
void sendMessage(FrameTransport& transport, const HandshakeMessage& message);
// Receives one frame under the handshake limits and decodes it: a "refused" message
// throws HandshakeMessage::Refused; a kind other than `expecting` throws
// Frame::Error::malformed("expected <expecting>, received <kind>").
HandshakeMessage receiveMessage(FrameTransport& transport, std::string_view expecting);
// Receives and decodes one message without looking at its kind.
HandshakeMessage receiveAnyMessage(FrameTransport& transport);

}  // namespace tandrel
