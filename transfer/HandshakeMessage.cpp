/*
 * Translates handshake messages to and from JSON and moves them through a transport, one per
 * frame. encoded() and decoded() mirror each other field by field, so a new field needs a line in
 * both. sendMessage() puts the text in a frame's header; receiveMessage() builds on
 * receiveAnyMessage() and turns a refusal or an unexpected kind into an exception, so its callers
 * see only the kind they asked for.
 */
#include "transfer/HandshakeMessage.hpp"

#include "core/model/SettingsJSON.hpp"
#include "transfer/FlatJSON.hpp"

namespace tandrel {
namespace {

// An absent value adds no key at all, rather than a null.
template <class T>
void put(JSON& json, const char* key, const std::optional<T>& value, const JSONEncoding& encoding) {
    if (value) json[key] = encoding.encode(*value);
}

}  // namespace

// The full sentence is built here because what() is noexcept and returns a pointer into detail_.
// It reads reason_, since the parameter has already been moved from.
HandshakeMessage::Refused::Refused(std::string reason,
                                   std::optional<PairingDesk::Refusal::Kind> refusal)
    : reason_(std::move(reason)), refusal_(refusal) {
    detail_ = "the peer refused: " + reason_;
}

HandshakeMessage HandshakeMessage::refusalOf(const PairingDesk::Refusal& refusal) {
    HandshakeMessage message("refused");
    message.reason = refusal.description();
    message.refusal = refusal.rawValue();
    return message;
}

std::string HandshakeMessage::encoded() const {
    const JSONEncoding encoding = SettingsJSON::encoding();
    JSON json = JSON::object();
    json["kind"] = kind;
    put(json, "version", version, encoding);
    put(json, "nonce", nonce, encoding);
    put(json, "key", key, encoding);
    put(json, "name", name, encoding);
    // The device is an enumeration, so it travels as its raw string instead of going through
    // put().
    if (device) json["device"] = PairingDesk::Device::rawValue(*device);
    put(json, "deviceID", deviceID, encoding);
    put(json, "commitment", commitment, encoding);
    put(json, "reveal", reveal, encoding);
    put(json, "proof", proof, encoding);
    put(json, "reason", reason, encoding);
    put(json, "refusal", refusal, encoding);
    return JSONEncoder(DateCodingStrategy::secondsSinceReferenceDate, false).dump(json);
}

HandshakeMessage HandshakeMessage::decoded(std::string_view text) {
    // The depth limit applies during parsing, before any field is looked at.
    const JSON json = FlatJSON::parse(text, maximumDepth,
                                      "The given data nests deeper than a handshake message may.");
    const JSONDecoding decoding = SettingsJSON::decoding(json);
    decoding.expect(JSON::value_t::object, "a dictionary");
    using Bytes = std::vector<std::uint8_t>;
    HandshakeMessage message(decoding.decode<std::string>("kind"));
    message.version = decoding.decodeIfPresent<std::int64_t>("version");
    message.nonce = decoding.decodeIfPresent<Bytes>("nonce");
    message.key = decoding.decodeIfPresent<Bytes>("key");
    message.name = decoding.decodeIfPresent<std::string>("name");
    if (const auto device = decoding.ifPresent("device")) {
        message.device = PairingDesk::Device::kindFromRawValue(device->decode<std::string>());
        // An unknown device name fails the whole message; leaving the field empty would make it
        // look as if the peer had sent none.
        if (!message.device)
            device->dataCorrupted("Cannot initialize Kind from invalid String value.");
    }
    message.deviceID = decoding.decodeIfPresent<std::string>("deviceID");
    message.commitment = decoding.decodeIfPresent<Bytes>("commitment");
    message.reveal = decoding.decodeIfPresent<Bytes>("reveal");
    message.proof = decoding.decodeIfPresent<Bytes>("proof");
    message.reason = decoding.decodeIfPresent<std::string>("reason");
    message.refusal = decoding.decodeIfPresent<std::string>("refusal");
    return message;
}

void sendMessage(FrameTransport& transport, const HandshakeMessage& message) {
    transport.send(Frame::withHeader(message.encoded()));
}

HandshakeMessage receiveAnyMessage(FrameTransport& transport) {
    const Frame frame = transport.receive(Frame::Limits::handshake);
    return HandshakeMessage::decoded(frame.headerText());
}

// The refusal check comes before the comparison with `expecting`, so a refusal surfaces as Refused
// at any step of the handshake. Even a caller expecting "refused" gets the exception;
// receiveAnyMessage() is the way to read one as a message.
HandshakeMessage receiveMessage(FrameTransport& transport, std::string_view expecting) {
    HandshakeMessage message = receiveAnyMessage(transport);
    if (message.kind == "refused") {
        std::optional<PairingDesk::Refusal::Kind> refusal;
        // A refusal name this side does not know leaves the kind empty, but Refused is still
        // thrown with the peer's reason.
        if (message.refusal) refusal = PairingDesk::Refusal::fromRawValue(*message.refusal);
        throw HandshakeMessage::Refused(message.reason.value_or(""), refusal);
    }
    // If "proof" arrives where "welcome" was due, the error reads "expected welcome, received
    // proof".
    if (message.kind != expecting) {
        throw Frame::Error::malformed("expected " + std::string(expecting) + ", received " +
                                      message.kind);
    }
    return message;
}

}  // namespace tandrel
