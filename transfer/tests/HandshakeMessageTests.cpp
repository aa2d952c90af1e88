/*
 * Checks the JSON form of handshake messages and how they are received over a link. Encoding
 * writes only the fields that are set, and decoding ignores unknown keys but throws DecodingError
 * for a wrong type or a missing kind. `receiveMessage` builds on this: it returns the awaited
 * kind, raises Refused for a refusal, and reports another kind as a malformed frame. The receiving
 * tests queue messages at one end of a memory transport and read them at the other.
 */
#include "transfer/HandshakeMessage.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/testing/MemoryTransport.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandrel::handshakeMessageTests {
namespace {

using testing::Bytes;
using testing::counting;
using testing::MemoryTransport;

TEST(HandshakeMessageTest, WritesOnlyTheFieldsItHas) {
    HandshakeMessage pair("pair");
    pair.version = 2;
    pair.nonce = counting(3, 1);
    pair.name = "Kitchen";
    pair.device = PairingDesk::Device::Kind::mac;
    // Both sides are parsed before comparing, so the order of the keys doesn't matter. The nonce
    // bytes 1, 2, 3 become AQID in base64.
    EXPECT_EQ(JSON::parse(pair.encoded()),
              JSON::parse(R"({"kind":"pair","version":2,"nonce":"AQID","name":"Kitchen",
                              "device":"mac"})"));
    EXPECT_EQ(HandshakeMessage::decoded(pair.encoded()), pair);
    EXPECT_EQ(HandshakeMessage("ready").encoded(), R"({"kind":"ready"})");

    const auto refused =
        HandshakeMessage::refusalOf(PairingDesk::Refusal(PairingDesk::Refusal::Kind::busy));
    EXPECT_EQ(JSON::parse(refused.encoded()), JSON::parse(R"({"kind":"refused","refusal":"busy",
                  "reason":"Another device is pairing with this computer right now. Try again in a moment."})"));
}

TEST(HandshakeMessageTest, ReadsLenientlyWhereTheFormatAllows) {
    // Null is absent, unknown keys are ignored, an escaped "/" is read and a whole
    // number written with a fraction counts.
    const auto message = HandshakeMessage::decoded(
        R"({"kind":"hello","version":2.0,"key":null,"extra":{"a":[1,2]},"nonce":"\/w=="})");
    EXPECT_EQ(message.kind, "hello");
    EXPECT_EQ(message.version, 2);
    EXPECT_EQ(message.key, std::nullopt);
    // After the JSON escape is removed the text is "/w==". In base64 "/" gives six one bits and
    // "w" begins with two more, which makes the single byte 0xFF.
    EXPECT_EQ(message.nonce, Bytes{0xFF});
}

TEST(HandshakeMessageTest, RefusesWhatIsNotAMessage) {
    // The 40 nested arrays sit under a key that would otherwise be ignored, so the depth of
    // nesting is what gets this text refused.
    std::string deep = R"({"kind":"hello","x":)";
    for (int i = 0; i < 40; ++i)
        deep += "[";
    for (int i = 0; i < 40; ++i)
        deep += "]";
    deep += "}";
    const std::string cases[] = {
        R"({"version":2})",                    // no kind
        R"({"kind":7})",                       // kind of the wrong type
        R"({"kind":"pair","version":"2"})",    // version of the wrong type
        R"({"kind":"pair","version":2.5})",    // not a whole number
        R"({"kind":"pair","device":"ipad"})",  // not a kind of device
        R"({"kind":"pair","nonce":"not base64"})",
        R"(["kind","hello"])",
        "not json",
        "",
        deep,
    };
    for (const auto& text : cases) {
        EXPECT_THROW(HandshakeMessage::decoded(text), DecodingError) << text;
    }
}

TEST(HandshakeMessageTest, ReceivesTheAwaitedKindOrSaysWhatCame) {
    // Sent messages wait in the transport, so one thread can send first and receive afterwards.
    auto [near, far] = MemoryTransport::pair();
    sendMessage(*far, HandshakeMessage("ready"));
    EXPECT_EQ(receiveMessage(*near, "ready").kind, "ready");

    sendMessage(*far, HandshakeMessage("welcome"));
    try {
        receiveMessage(*near, "ready");
        FAIL();
    } catch (const Frame::Error& error) {
        EXPECT_EQ(error, Frame::Error::malformed("expected ready, received welcome"));
    }

    // A refusal is raised whatever was awaited, with its reason and known refusal.
    sendMessage(*far, HandshakeMessage::refusalOf(
                          PairingDesk::Refusal(PairingDesk::Refusal::Kind::codeExpired)));
    HandshakeMessage unknown("refused");
    // A refusal name that this side does not know must still arrive as a refusal. It then carries
    // no known kind, and its reason is empty because none was sent.
    unknown.refusal = "somethingNew";
    sendMessage(*far, unknown);
    // The refusals come out in the order they were sent. Awaiting "refused" does not turn the
    // first one into an ordinary return value.
    try {
        receiveMessage(*near, "refused");
        FAIL();
    } catch (const HandshakeMessage::Refused& refused) {
        EXPECT_EQ(refused.refusal(), PairingDesk::Refusal::Kind::codeExpired);
        EXPECT_EQ(refused.reason(),
                  "That code has expired. Choose Pair a Device on the computer for a new one.");
    }
    try {
        receiveMessage(*near, "commit");
        FAIL();
    } catch (const HandshakeMessage::Refused& refused) {
        EXPECT_EQ(refused.refusal(), std::nullopt);
        EXPECT_EQ(refused.reason(), "");
    }
}

TEST(HandshakeMessageTest, ReceivesUnderTheHandshakeLimits) {
    auto [near, far] = MemoryTransport::pair();
    // The header alone is a valid "ready", so the one payload byte is the only thing wrong.
    // Handshake limits allow no payload at all.
    far->send(Frame::withHeader(R"({"kind":"ready"})", Bytes{1}));
    try {
        receiveMessage(*near, "ready");
        FAIL();
    } catch (const Frame::Error& error) {
        EXPECT_EQ(error, Frame::Error::payloadTooLarge(1));
    }
}

}  // namespace
}  // namespace tandrel::handshakeMessageTests
