/*
 * Drives SecureLink over in-memory transports and checks the exact bytes it puts on the wire and
 * how it reacts to bad ones. Some tests capture what one end of a MemoryTransport pair sent and
 * feed it, altered or out of order, to another link; others script prebuilt outer frames, handed
 * over whole or in pieces. Each end counts its frames from zero and takes the count as the nonce,
 * so the order of sends and receives matters and each bad input meets a new receiving link.
 * Expected failures are mostly compared as short strings, which lets a table name its outcome.
 */
#include "platform/crypto/CryptoError.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/SecureLink.hpp"
#include "transfer/testing/MemoryTransport.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace tandrel::secureLinkTests {
namespace {

using testing::Bytes;
using testing::counting;
using testing::fromHex;
using testing::fromText;
using testing::MemoryTransport;

const SymmetricKey key(counting(32));  // 00 01 ... 1f
// 40 41 ... 5f, so it shares no byte with key and a mix-up of the two directions cannot go
// unnoticed.
const SymmetricKey otherKey(counting(32, 0x40));

// Hands out prepared frames whatever the limits, so the link's own checks can be
// reached; remembers whether it was closed. With `pieceBytes`, a payload is handed on
// in pieces of that size, as a stream delivers it.
class ScriptedTransport final : public FrameTransport {
public:
    explicit ScriptedTransport(std::deque<Frame> frames, std::size_t pieceBytes = 0)
        : frames_(std::move(frames)), pieceBytes_(pieceBytes) {}
    void receiveConsumed(const Frame::Limits& limits, FrameConsumer& consumer) override {
        // Zero means whole delivery and leaves the work to the base class. It also keeps the loop
        // below from running with a step of 0, which would never end.
        if (pieceBytes_ == 0) return FrameTransport::receiveConsumed(limits, consumer);
        const Frame frame = receive(limits);
        // The consumer learns the full payload size before the first piece. A payload of 24 bytes
        // in pieces of 7 then arrives as 7, 7, 7 and 3; an empty payload gives begin() and no
        // piece at all.
        consumer.begin(frame.header, frame.payload.size());
        for (std::size_t at = 0; at < frame.payload.size(); at += pieceBytes_)
            consumer.piece(std::span(frame.payload)
                               .subspan(at, std::min(pieceBytes_, frame.payload.size() - at)));
    }
    void send(const Frame&) override {}
    Frame receive() override { return receive(Frame::Limits::plain); }
    Frame receive(const Frame::Limits&) override {
        // A script that has run out looks like a closed connection. That is neither a Frame::Error
        // nor a CryptoError, so failure() would let it through and the test would fail.
        if (frames_.empty()) throw NetworkLink::Error::closed();
        Frame frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }
    // Records the call and nothing more: frames still queued can be received afterwards, so tests
    // look at the flag to learn whether the link gave up.
    void close() noexcept override { closed = true; }
    bool closed = false;

private:
    std::deque<Frame> frames_;
    std::size_t pieceBytes_;
};

// A link pair over memory: `a` sends with key and receives with otherKey.
struct Pair {
    // Kept beside the links so that a test can read the raw bytes sent and see whether a link
    // closed its transport.
    std::shared_ptr<MemoryTransport> aTransport;
    std::shared_ptr<MemoryTransport> bTransport;
    SecureLink a;
    SecureLink b;

    static Pair make() {
        auto [x, y] = MemoryTransport::pair();
        return Pair(x, y);
    }
    // The keys are mirrored: what a seals with key, b opens with key, and the reverse for
    // otherKey. Passing them in the same order to both ends would make every receive fail
    // authentication.
    Pair(std::shared_ptr<MemoryTransport> x, std::shared_ptr<MemoryTransport> y)
        : aTransport(x), bTransport(y), a(x, key, otherKey), b(y, otherKey, key) {}
};

// What was sent after the first `from` bytes. `from` must not exceed the amount sent so far, or
// the iterator would start past the end.
Bytes sentBy(const MemoryTransport& transport, std::size_t from) {
    const Bytes all = transport.sentBytes();
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// Runs body and turns the outcome into a string: the phrase of a frame error, "frame error" when
// it has none, "authentication" or "crypto" for a CryptoError, and "none" when nothing was thrown.
// Exceptions of other types pass through.
template <class Body>
std::string failure(Body body) {
    try {
        body();
    } catch (const Frame::Error& error) {
        return error.phrase().empty() ? std::string("frame error") : error.phrase();
    } catch (const CryptoError& error) {
        return error.kind == CryptoError::Kind::authenticationFailure ? "authentication" : "crypto";
    }
    return "none";
}

TEST(SecureLinkTest, SealsFramesAsTheWireExpects) {
    auto pair = Pair::make();
    const Frame abc = Frame::withHeader("a", fromText("bc"));
    pair.a.send(abc);
    EXPECT_EQ(sentBy(*pair.aTransport, 0),
              fromHex("000000001b00000019b84231afe6a6d172033fb5f24f185d01b6fda56e39bfb08d979d"));
    pair.a.send(abc);
    // The first frame took 35 bytes: 8 for the outer lengths, 8 for the inner lengths, 3 for "a"
    // and "bc", and 16 for the tag. The same frame sent again gives different sealed bytes because
    // the nonce has moved from 0 to 1.
    EXPECT_EQ(sentBy(*pair.aTransport, 35),
              fromHex("000000001b000000685c7cd9330ab87a4c131d6030e0ec7bb2008b9d7c93a3a848be33"));
    // Nonces 0 and 1 are spent, so these seven sends use 2 to 8 and the next one is sealed with
    // nonce 9.
    for (int i = 2; i < 9; ++i)
        pair.a.send(Frame{});
    const std::size_t before = pair.aTransport->sentBytes().size();
    pair.a.send(Frame{});
    EXPECT_EQ(sentBy(*pair.aTransport, before),
              fromHex("0000000018000000d93344a8c537dad011a857118d1978c1888be4dc186a5a0c"));

    // The other direction counts from zero under its own key.
    auto reverse = Pair::make();
    // A new link on the other transport, sending with key, so its count starts at 0 however far
    // pair.a has come.
    SecureLink sender(reverse.bTransport, key, otherKey);
    sender.send(Frame{});
    EXPECT_EQ(reverse.bTransport->sentBytes(),
              fromHex("000000001800000018b84231ade6a6d1246ae54a60643434114578e8d1bcb7b0"));

    // Exactly 24 bytes over the inner frame's own wire form.
    const std::size_t mark = pair.aTransport->sentBytes().size();
    // The inner form is 8 + 10 + 100 = 118 bytes. The tag makes it 134, which is 0x86 in the outer
    // length, and the outer lengths add 8 more: 142 in all, 24 over 118.
    pair.a.send(Frame{Bytes(10, 'h'), Bytes(100, 'p')});
    const Bytes outer = sentBy(*pair.aTransport, mark);
    EXPECT_EQ(outer.size(), 8u + 134u);
    EXPECT_EQ(Bytes(outer.begin(), outer.begin() + 8), fromHex("0000000086000000"));
}

TEST(SecureLinkTest, CarriesFramesBothWays) {
    auto pair = Pair::make();
    const Frame big{fromText(R"({"kind":"write"})"), counting(200'000)};
    pair.a.send(big);
    pair.a.send(Frame{});
    pair.b.send(Frame::withHeader("back"));
    EXPECT_EQ(pair.b.receive(), big);
    EXPECT_EQ(pair.b.receive(), Frame{});
    EXPECT_EQ(pair.a.receive(), Frame::withHeader("back"));
    // The count fills the twelve bytes from the end, so 9 lands in the last one.
    EXPECT_EQ(SecureLink::nonce(9), (ChaChaPoly::Nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
}

TEST(SecureLinkTest, OpensIntoTheMemoryItIsOfferedWhenItIsLargeEnough) {
    auto pair = Pair::make();
    const Frame big{fromText("h"), counting(100'000)};
    pair.a.send(big);
    pair.a.send(big);
    Bytes room(150'000, 0xEE);
    // Taken before the move, since room gives up its buffer there. Moving a vector keeps the
    // buffer's address, so the comparison below shows whether the payload really was opened into
    // it, starting at its first byte.
    const std::uint8_t* memory = room.data();
    Frame received = pair.b.receiveReusing(std::move(room));
    EXPECT_EQ(received, big);
    EXPECT_EQ(received.payload.data(), memory);
    // Too small a room is let go; the frame still arrives whole.
    EXPECT_EQ(pair.b.receiveReusing(Bytes(10, 0xEE)), big);
}

TEST(SecureLinkTest, RefusesTamperedReplayedAndReorderedFrames) {
    // Each case puts wire bytes in front of a receiving link whose counter is 0 or 1.
    auto [capture, ignored] = MemoryTransport::pair();
    SecureLink recorder(capture, key, otherKey);
    recorder.send(Frame::withHeader("first"));
    // Captured between the two sends, so that the second frame can be cut out of `both` by the
    // length of the first.
    const Bytes first = capture->sentBytes();
    recorder.send(Frame::withHeader("second"));
    const Bytes both = capture->sentBytes();
    const Bytes second(both.begin() + static_cast<std::ptrdiff_t>(first.size()), both.end());

    Bytes flipped = first;
    // Byte 12 lies beyond the 8 outer length bytes. The outer frame therefore still parses, and
    // only the tag can reveal the change.
    flipped[12] ^= 0x01;
    Bytes tagFlipped = first;
    tagFlipped.back() ^= 0x80;

    struct Case {
        const char* name;
        std::vector<Bytes> wire;  // the last one must fail
        std::size_t opened;       // frames that open before it
    };
    const Case cases[] = {
        {"bit flip", {flipped}, 0},
        {"tag flip", {tagFlipped}, 0},
        {"replay", {first, first}, 1},
        {"reordering", {second}, 0},
        {"wrong key",
         {[] {
             // Sealed with otherKey at nonce 0, while the receiver opens with key at nonce 0: the
             // count agrees and the key alone is wrong.
             auto [x, y] = MemoryTransport::pair();
             SecureLink wrong(x, otherKey, key);
             wrong.send(Frame{});
             return x->sentBytes();
         }()},
         0},
    };
    for (const auto& c : cases) {
        auto [from, to] = MemoryTransport::pair();
        SecureLink receiver(to, otherKey, key);
        for (const Bytes& wire : c.wire)
            from->sendBytes(wire);
        // In the replay case the first copy opens at nonce 0 and the same bytes are then tried at
        // nonce 1. In the reordering case nothing opens first, so a frame sealed at nonce 1 meets
        // nonce 0.
        for (std::size_t i = 0; i < c.opened; ++i)
            EXPECT_NO_THROW(receiver.receive()) << c.name;
        EXPECT_EQ(failure([&] { receiver.receive(); }), "authentication") << c.name;
        EXPECT_TRUE(to->isClosed()) << c.name;
    }
}

TEST(SecureLinkTest, RefusesSealedFramesThatHoldNoSingleFrame) {
    // Sealed correctly for the first frame a receiver expects, so authentication succeeds and the
    // test reaches the check of what is inside.
    const auto sealed = [](const Bytes& plain) {
        return ChaChaPoly::seal(plain, key, SecureLink::nonce(0), {});
    };
    const Bytes two = [] {
        Bytes bytes = Frame{}.encoded(Frame::Limits::plain);
        const Bytes more = Frame::withHeader("x").encoded(Frame::Limits::plain);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    }();
    const Bytes half = [] {
        Bytes bytes = Frame::withHeader("abc").encoded(Frame::Limits::plain);
        // The lengths still announce a header of 3 bytes, but 2 follow.
        bytes.pop_back();
        return bytes;
    }();
    Bytes oversized(8, 0);
    FrameWire::writeLengths(65'537, 0, oversized.data());

    struct Case {
        const char* name;
        Frame outer;
        std::string failure;
    };
    // The first three are turned down for the outer shape: a header that should be empty, or a
    // payload shorter than the 16-byte tag. The others open, and fail on what they hold: nothing,
    // too much, too little, or a header length over the limit.
    const Case cases[] = {
        {"header byte", Frame{Bytes{1}, sealed(Frame{}.encoded(Frame::Limits::plain))},
         "a sealed frame with nothing sealed in it"},
        {"15 bytes", Frame{{}, Bytes(15, 0)}, "a sealed frame with nothing sealed in it"},
        {"empty", Frame{}, "a sealed frame with nothing sealed in it"},
        {"16 bytes, nothing inside", Frame{{}, sealed({})},
         "a sealed frame that is not exactly one frame"},
        {"two frames", Frame{{}, sealed(two)}, "a sealed frame that is not exactly one frame"},
        {"half a frame", Frame{{}, sealed(half)}, "a sealed frame that is not exactly one frame"},
        {"inner header too large", Frame{{}, sealed(oversized)}, "frame error"},
    };
    // Whole, and in pieces that cut the inner lengths, the header and the tag.
    for (const std::size_t pieceBytes : {0, 1, 7, 9}) {
        for (const auto& c : cases) {
            auto transport =
                std::make_shared<ScriptedTransport>(std::deque<Frame>{c.outer}, pieceBytes);
            SecureLink link(transport, otherKey, key);
            EXPECT_EQ(failure([&] { link.receive(); }), c.failure) << c.name << " " << pieceBytes;
            EXPECT_TRUE(transport->closed) << c.name;
        }
    }
}

TEST(SecureLinkTest, OpensAFrameThatArrivesInPiecesOnlyWhenItIsAuthentic) {
    auto [capture, ignored] = MemoryTransport::pair();
    SecureLink recorder(capture, key, otherKey);
    const Frame frame{fromText(R"({"kind":"write"})"), counting(1000)};
    recorder.send(frame);
    const std::size_t firstBytes = capture->sentBytes().size();
    recorder.send(frame);
    const Bytes wire = capture->sentBytes();
    // Cuts one outer frame out of the capture. The 8 length bytes at its start are skipped because
    // ScriptedTransport takes a Frame, not wire bytes.
    const auto outer = [&](std::size_t from, std::size_t to) {
        return Frame{{},
                     Bytes(wire.begin() + static_cast<std::ptrdiff_t>(from + 8),
                           wire.begin() + static_cast<std::ptrdiff_t>(to))};
    };
    const Frame first = outer(0, firstBytes);
    const Frame second = outer(firstBytes, wire.size());
    // In the lengths, the header, the payload and the tag.
    for (const std::size_t changed : {std::size_t{0}, std::size_t{8}, std::size_t{30},
                                      std::size_t{900}, second.payload.size() - 1}) {
        for (const std::size_t pieceBytes : {1, 7, 8, 9, 1000}) {
            Frame altered = second;
            // A flipped cipher bit flips the same bit of the plain text. At byte 0 this turns the
            // header length 16 into 0, yet the answer must still be "authentication", not a
            // complaint about the shape.
            altered.payload[changed] ^= 0x10;
            // The intact second frame waits behind the altered one, so a link that skipped ahead
            // would find a frame there instead of the end of the script.
            auto transport = std::make_shared<ScriptedTransport>(
                std::deque<Frame>{first, altered, second}, pieceBytes);
            SecureLink link(transport, otherKey, key);
            EXPECT_EQ(link.receive(), frame) << pieceBytes;
            EXPECT_FALSE(transport->closed);
            EXPECT_EQ(failure([&] { link.receive(); }), "authentication")
                << changed << " " << pieceBytes;
            EXPECT_TRUE(transport->closed);
        }
    }
    // Unaltered, the second frame opens in pieces too.
    auto transport = std::make_shared<ScriptedTransport>(std::deque<Frame>{first, second}, 3);
    SecureLink link(transport, otherKey, key);
    EXPECT_EQ(link.receive(), frame);
    EXPECT_EQ(link.receive(), frame);
}

TEST(SecureLinkTest, LeavesTransportFailuresAndOversizedOuterFramesToTheLinkBelow) {
    auto [from, to] = MemoryTransport::pair();
    SecureLink receiver(to, otherKey, key);
    Bytes announced(8, 0);
    // Announces a payload of 4 GiB less one byte and sends none of it, so the refusal has to come
    // from the lengths alone.
    FrameWire::writeLengths(0, 0xFFFF'FFFF, announced.data());
    from->sendBytes(announced);
    try {
        receiver.receive();
        FAIL();
    } catch (const Frame::Error& error) {
        EXPECT_EQ(error, Frame::Error::payloadTooLarge(0xFFFF'FFFF));
    }
    // Unlike an authentication failure, an error raised by the transport passes through without
    // the link closing anything.
    EXPECT_FALSE(to->isClosed());

    auto [quiet, end] = MemoryTransport::pair();
    SecureLink waiting(end, otherKey, key);
    quiet->close();
    EXPECT_THROW(waiting.receive(), NetworkLink::Error);
}

TEST(SecureLinkTest, AFrameTooLargeToSendSpendsItsNonce) {
    auto pair = Pair::make();
    Frame huge;
    huge.payload.assign(Frame::maximumPayloadBytes + 1, 0);
    try {
        pair.a.send(huge);
        FAIL();
    } catch (const Frame::Error& error) {
        // The error names the payload as the caller gave it, one byte over 67,108,864, not the
        // larger sealed size.
        EXPECT_EQ(error, Frame::Error::payloadTooLarge(67'108'865));
    }
    huge = Frame{};
    EXPECT_EQ(pair.aTransport->sentBytes().size(), 0u);
    pair.a.send(Frame::withHeader("next"));
    // The refused frame used up nonce 0 without sending a byte, so "next" is sealed with nonce 1
    // while b still expects 0. After such a send the two ends no longer agree and the link cannot
    // be used.
    EXPECT_EQ(failure([&] { pair.b.receive(); }), "authentication");
    EXPECT_TRUE(pair.bTransport->isClosed());
}

}  // namespace
}  // namespace tandrel::secureLinkTests
