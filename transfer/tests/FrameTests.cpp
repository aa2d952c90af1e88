/*
 * Pins the byte layout of a frame, its size presets, and the rules for encoding and taking frames.
 * A frame is two little-endian 32-bit lengths, then the header, then the payload. `encoded` and
 * `take` both judge those lengths against the limits passed to the call, header first. `take`
 * removes one whole frame from the front of a buffer, and otherwise leaves the buffer as it was.
 */
#include "transfer/Frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tandrel::frameTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes result;
    for (const int value : values)
        result.push_back(static_cast<std::uint8_t>(value));
    return result;
}

// Builds just the 8 length bytes, so a test can declare sizes without allocating the body they
// promise.
Bytes lengths(std::uint32_t header, std::uint32_t payload) {
    Bytes result(8);
    FrameWire::writeLengths(header, payload, result.data());
    return result;
}

// Hands back the Frame::Error that the body throws. If the body returns normally, the failure is
// recorded and a placeholder error is returned, since the caller needs a value to compare.
// Exceptions of other types pass through.
template <class Body>
Frame::Error frameError(Body body) {
    try {
        body();
    } catch (const Frame::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no Frame::Error";
    return Frame::Error::malformed("none");
}

TEST(FrameTest, EncodesTheByteExamples) {
    EXPECT_EQ(Frame{}.encoded(Frame::Limits::plain), Bytes(8, 0));
    EXPECT_EQ(Frame::withHeader("a", bytes({'b', 'c'})).encoded(Frame::Limits::plain),
              bytes({1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 'c'}));
    Frame large;
    // The remainder is 0x0304, or 772, so the header length is written 04 03 00 00. The payload
    // length of 300 is 0x012C and is written 2C 01 00 00.
    large.header.assign(0x01020304 % 65'536, 'x');
    large.payload.assign(300, 7);
    const Bytes wire = large.encoded(Frame::Limits::plain);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), bytes({0x04, 0x03, 0, 0, 0x2c, 0x01, 0, 0}));
    EXPECT_EQ(wire.size(), 8 + large.header.size() + large.payload.size());
}

TEST(FrameTest, PresetsMatchTheWireLimits) {
    EXPECT_EQ(Frame::Limits::plain, (Frame::Limits{65'536, 67'108'864}));
    EXPECT_EQ(Frame::Limits::handshake, (Frame::Limits{4'096, 0}));
    // A plain frame at both its limits encodes to 8 + 65,536 + 67,108,864 = 67,174,408 bytes. The
    // sealed payload limit is 16 bytes above that, so the largest plain frame fits inside a sealed
    // one.
    EXPECT_EQ(Frame::Limits::sealed, (Frame::Limits{0, 67'174'424}));
    EXPECT_EQ(Frame::Limits::outermost, (Frame::Limits{65'536, 67'174'424}));
}

TEST(FrameTest, EncodingRefusesFieldsBeyondTheLimits) {
    Frame frame;
    frame.header.assign(65'537, 'h');
    EXPECT_EQ(frameError([&] { frame.encoded(Frame::Limits::plain); }),
              Frame::Error::headerTooLarge(65'537));
    EXPECT_EQ(frameError([&] { Frame::withHeader("x").encoded(Frame::Limits::sealed); }),
              Frame::Error::headerTooLarge(1));
    frame.payload.assign(1, 0);
    // The header is judged first.
    EXPECT_EQ(frameError([&] { frame.encoded(Frame::Limits::handshake); }),
              Frame::Error::headerTooLarge(65'537));
    EXPECT_EQ(
        frameError([&] { Frame::withHeader("{}", bytes({1})).encoded(Frame::Limits::handshake); }),
        Frame::Error::payloadTooLarge(1));
    // A field exactly at its limit is accepted.
    Frame atLimit;
    atLimit.header.assign(4'096, 'h');
    EXPECT_EQ(atLimit.encoded(Frame::Limits::handshake).size(), 8u + 4'096u);
}

TEST(FrameTest, TakesNothingUntilAWholeFrameIsIn) {
    // Seven bytes are one short of the two lengths. The eighth zero completes them, and with both
    // lengths 0 it also completes an empty frame.
    Bytes buffer(7, 0);
    EXPECT_EQ(Frame::take(buffer, Frame::Limits::plain), std::nullopt);
    EXPECT_EQ(buffer, Bytes(7, 0));
    buffer.push_back(0);
    const auto empty = Frame::take(buffer, Frame::Limits::plain);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Frame{});
    EXPECT_TRUE(buffer.empty());
}

TEST(FrameTest, TakesOneFrameAndKeepsTheRest) {
    const Bytes first = Frame::withHeader("a", bytes({'b', 'c'})).encoded(Frame::Limits::plain);
    const Bytes second = Frame::withHeader("{\"k\":1}", Bytes(20, 9)).encoded(Frame::Limits::plain);
    Bytes buffer = first;
    // Twelve bytes of the second frame are its 8 length bytes and 4 of its 7 header bytes, so its
    // lengths are readable while its body is still incomplete.
    buffer.insert(buffer.end(), second.begin(), second.begin() + 12);
    const Bytes half(second.begin(), second.begin() + 12);

    const auto taken = Frame::take(buffer, Frame::Limits::plain);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, Frame::withHeader("a", bytes({'b', 'c'})));
    EXPECT_EQ(buffer, half);
    EXPECT_EQ(Frame::take(buffer, Frame::Limits::plain), std::nullopt);
    EXPECT_EQ(buffer, half);

    buffer.insert(buffer.end(), second.begin() + 12, second.end());
    const auto next = Frame::take(buffer, Frame::Limits::plain);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->headerText(), "{\"k\":1}");
    EXPECT_EQ(next->payload, Bytes(20, 9));
    EXPECT_TRUE(buffer.empty());
}

TEST(FrameTest, JudgesDeclaredLengthsBeforeTheBodyArrives) {
    struct Case {
        std::uint32_t header;
        std::uint32_t payload;
        Frame::Limits limits;
        std::optional<Frame::Error> error;
    };
    // The 70,000 and 70,000,000 case breaks both plain limits and expects the header error, which
    // fixes the order of judging. The 0xFFFFFFFF case checks the largest length the field can
    // hold.
    const Case cases[] = {
        {4'097, 0, Frame::Limits::handshake, Frame::Error::headerTooLarge(4'097)},
        {4'096, 0, Frame::Limits::handshake, std::nullopt},
        {0, 1, Frame::Limits::handshake, Frame::Error::payloadTooLarge(1)},
        {70'000, 70'000'000, Frame::Limits::plain, Frame::Error::headerTooLarge(70'000)},
        {1, 0, Frame::Limits::sealed, Frame::Error::headerTooLarge(1)},
        {0, 0xFFFF'FFFF, Frame::Limits::sealed, Frame::Error::payloadTooLarge(0xFFFF'FFFF)},
        {0, 67'174'424, Frame::Limits::sealed, std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the 8 length bytes are in.
        Bytes buffer = lengths(c.header, c.payload);
        const Bytes before = buffer;
        if (c.error) {
            EXPECT_EQ(frameError([&] { Frame::take(buffer, c.limits); }), *c.error) << c.header;
        } else {
            // Acceptable lengths without their body mean "not yet", which is a different answer
            // from the refusal above.
            EXPECT_EQ(Frame::take(buffer, c.limits), std::nullopt) << c.header;
        }
        EXPECT_EQ(buffer, before);
    }
}

}  // namespace
}  // namespace tandrel::frameTests
