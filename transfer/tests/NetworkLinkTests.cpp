/*
 * Runs a link against real TCP connections on the loopback address and compares what crosses them
 * with the bytes that Frame::encoded gives. In the fixture's tests the link dials an acceptor and
 * the test plays the peer with a plain blocking socket, which lets it choose how the bytes are
 * split and when the stream ends. Frames reach the link through receive or receiveConsumed and
 * leave it through send or sendProduced. Where a transfer may outgrow the socket buffers, one side
 * runs under std::async so that both can make progress. The later tests build their own links to
 * cover start and traffic in both directions.
 */
#include "transfer/NetworkLink.hpp"
#include "transfer/tests/TestBytes.hpp"
#include "transfer/tests/Watchdog.hpp"

#include <gtest/gtest.h>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace tandrel::networkLinkTests {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::counting;
using testing::fromText;
using testing::Watchdog;

// Port 0 lets the system pick a free port at bind time, so the number has to be read back from the
// acceptor's local_endpoint().
const asio::ip::tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);

// Turns a thrown link error into a value that can be compared after the catch block has ended. An
// empty result means that the body ran to its end; an exception of an unrelated type passes
// through and fails the test.
template <class Body>
std::optional<NetworkLink::Error> linkError(Body body) {
    try {
        body();
    } catch (const NetworkLink::Error& error) {
        return error;
    }
    return std::nullopt;
}

// The counterpart for a frame refused because of its lengths, where an empty result means that
// nothing was refused.
template <class Body>
std::optional<Frame::Error> frameError(Body body) {
    try {
        body();
    } catch (const Frame::Error& error) {
        return error;
    }
    return std::nullopt;
}

// Member order matters: the acceptor and the peer refer to peerContext, so it is declared before
// them and destroyed after them. The link comes last and is therefore destroyed first.
class NetworkLinkTest : public ::testing::Test {
protected:
    // The link connects out; the test drives the accepted end as a raw socket.
    void SetUp() override {
        // Tests also call SetUp themselves to get a fresh connection. Accepting into a socket that
        // is still open is an error in asio, so the old one is closed first.
        if (peer.is_open()) peer.close();
        link = std::make_unique<NetworkLink>(queue, acceptor.local_endpoint());
        // This can finish before accept is called, because the system completes the connection in
        // the acceptor's listen queue.
        link->start();
        acceptor.accept(peer);
        // Without this, small writes could be held back and merged, and the tests that split a
        // frame would lose much of their point.
        peer.set_option(asio::ip::tcp::no_delay(true));
    }

    // Blocks until the socket has taken all the bytes, so a large write may need the link to be
    // reading on another thread.
    void write(std::span<const std::uint8_t> bytes) {
        asio::write(peer, asio::buffer(bytes.data(), bytes.size()));
    }

    std::shared_ptr<NetworkQueue> queue = NetworkQueue::make();
    // Nothing runs this context: the acceptor and the peer are used only with synchronous calls.
    asio::io_context peerContext;
    asio::ip::tcp::acceptor acceptor{peerContext, loopback};
    asio::ip::tcp::socket peer{peerContext};
    std::unique_ptr<NetworkLink> link;
};

TEST_F(NetworkLinkTest, CollectsAFrameSentInPieces) {
    const Frame small = Frame::withHeader(R"({"kind":"commit"})", counting(40));
    const Frame large{fromText(R"({"kind":"write"})"), counting(3'000'000)};
    Watchdog watchdog(*link, 2min);
    auto writer = std::async(std::launch::async, [&] {
        // Sending single bytes puts a break at every position, inside the lengths, the header and
        // the payload alike.
        for (const std::uint8_t byte : small.encoded(Frame::Limits::plain)) {
            write(std::span(&byte, 1));
            std::this_thread::sleep_for(200us);
        }
        const Bytes wire = large.encoded(Frame::Limits::plain);
        // The first 8 bytes are the two lengths and the next 16 the header, so the cut at 5 splits
        // the lengths and the one at 9 falls a byte into the header. The five writes carry 5, 4,
        // 69,991, 1,430,000 and 1,500,024 bytes.
        const std::size_t cuts[] = {0, 5, 9, 70'000, 1'500'000, wire.size()};
        for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
            write(std::span(wire).subspan(cuts[i], cuts[i + 1] - cuts[i]));
            std::this_thread::sleep_for(2ms);
        }
    });
    EXPECT_EQ(link->receive(), small);
    EXPECT_EQ(link->receive(), large);
    // Rethrows anything that failed on the writing thread, which would otherwise go unnoticed.
    writer.get();
}

TEST_F(NetworkLinkTest, SeparatesFramesThatArriveTogether) {
    // The empty frame in the middle is nothing but its lengths, and still has to come out as a
    // frame of its own.
    const Frame frames[] = {Frame::withHeader("a", fromText("bc")), Frame{},
                            Frame{fromText("h"), counting(100'000)}, Frame::withHeader("last")};
    Bytes wire;
    for (const Frame& frame : frames) {
        const Bytes bytes = frame.encoded(Frame::Limits::plain);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
    }
    Watchdog watchdog(*link, 2min);
    // The write is complete before the first receive, so one read by the link may take in several
    // frames. Whatever lies behind the frame being returned must be kept for the next call.
    write(wire);
    for (const Frame& frame : frames)
        EXPECT_EQ(link->receive(), frame);
}

TEST_F(NetworkLinkTest, EndsWithClosedWhenThePeerGoes) {
    const Bytes whole = Frame::withHeader("a", fromText("bc")).encoded(Frame::Limits::plain);
    struct Case {
        Bytes wire;
        // How many receives must succeed before one reports the end of the stream.
        int frames;
    };
    const Case cases[] = {
        {whole, 1},
        {Bytes(whole.begin(), whole.begin() + 9), 0},  // in the header
        {Bytes(whole.begin(), whole.begin() + 5), 0},  // in the lengths
        {{}, 0},
    };
    for (const auto& c : cases) {
        // The watchdog below refers to the current link, so it is created after this call and is
        // gone before the next round replaces the link.
        SetUp();  // a fresh connection per case
        Watchdog watchdog(*link, 2min);
        write(c.wire);
        // An orderly close still delivers the bytes already written, so in the first case the
        // whole frame arrives before the end is seen.
        peer.close();
        for (int i = 0; i < c.frames; ++i)
            EXPECT_NO_THROW(link->receive());
        const auto error = linkError([&] { link->receive(); });
        EXPECT_EQ(error, NetworkLink::Error::closed()) << c.wire.size();
        EXPECT_STREQ(error->what(), "The connection closed before the transfer finished.");
        EXPECT_FALSE(watchdog.fired);
    }
}

TEST_F(NetworkLinkTest, RefusesDeclaredLengthsBeforeTheBodyArrives) {
    // The two lengths take four bytes each. writeLengths gets only a pointer and cannot enlarge
    // the buffer, so it is sized beforehand.
    Bytes lengths(8);
    FrameWire::writeLengths(4'097, 0, lengths.data());
    write(lengths);
    {
        // The peer sends nothing more: the refusal must not wait for the body.
        Watchdog watchdog(*link, 2min);
        EXPECT_EQ(frameError([&] { link->receive(Frame::Limits::handshake); }),
                  Frame::Error::headerTooLarge(4'097));
        EXPECT_FALSE(watchdog.fired);
    }
    SetUp();
    // This is 4,294,967,295, the largest value four bytes can hold, so a receiver that set the
    // memory aside before checking would ask for about 4 GB.
    FrameWire::writeLengths(0, 0xFFFF'FFFF, lengths.data());
    write(lengths);
    Watchdog watchdog(*link, 2min);
    EXPECT_EQ(frameError([&] { link->receive(Frame::Limits::sealed); }),
              Frame::Error::payloadTooLarge(0xFFFF'FFFF));
    EXPECT_FALSE(watchdog.fired);
}

TEST_F(NetworkLinkTest, SendsExactlyTheFramesWireBytes) {
    const Frame frame{fromText(R"({"ok":true})"), counting(70'000)};
    Frame tooLarge;
    // One byte more than 65,536. The refusal must come before any byte is written, and the link
    // must stay usable, since the next send goes over the same connection.
    tooLarge.header.assign(65'537, 'h');
    EXPECT_EQ(frameError([&] { link->send(tooLarge); }), Frame::Error::headerTooLarge(65'537));
    link->send(frame);
    const Bytes expected = frame.encoded(Frame::Limits::plain);
    Bytes received(expected.size());
    asio::read(peer, asio::buffer(received));
    EXPECT_EQ(received, expected);
    // The frame that was refused left nothing on the wire.
    peer.non_blocking(true);
    // On a non-blocking socket would_block means that the connection is open and has nothing to
    // read. A stray byte would give no error at all, and a closed connection would give end of
    // file.
    std::array<std::uint8_t, 1> extra{};
    asio::error_code nothing;
    peer.read_some(asio::buffer(extra), nothing);
    EXPECT_EQ(nothing, asio::error::would_block);
}

// Collects what a streamed receive hands on.
struct Collected final : FrameConsumer {
    // The spans own nothing, so header and pieces are copied here to be compared once the receive
    // has returned.
    void begin(std::span<const std::uint8_t> given, std::size_t payloadBytes) override {
        header.assign(given.begin(), given.end());
        announced = payloadBytes;
    }
    void piece(std::span<const std::uint8_t> bytes) override {
        largestPiece = std::max(largestPiece, bytes.size());
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    Frame frame() const { return Frame{header, payload}; }
    Bytes header;
    Bytes payload;
    // The payload size given before the pieces, kept apart from the bytes collected so that the
    // two can be checked against each other.
    std::size_t announced = 0;
    std::size_t largestPiece = 0;
};

TEST_F(NetworkLinkTest, StreamsPayloadsPieceByPieceWithTheFramesOwnWireBytes) {
    Watchdog watchdog(*link, 2min);
    // Produced: the wire bytes are exactly the frame's, whatever the pieces.
    const Frame produced{{}, counting(3 * NetworkLink::pieceBytes + 5, 3)};
    std::size_t at = 0;
    std::size_t largestRoom = 0;
    auto sending = std::async(std::launch::async, [&] {
        // The producer has to fill the whole room it is given. Advancing by the size of the room
        // makes the next call carry on where this one stopped, whatever sizes the link chooses.
        link->sendProduced(produced.payload.size(), [&](std::span<std::uint8_t> room) {
            largestRoom = std::max(largestRoom, room.size());
            std::copy_n(produced.payload.begin() + static_cast<std::ptrdiff_t>(at), room.size(),
                        room.begin());
            at += room.size();
        });
    });
    const Bytes expected = produced.encoded(Frame::Limits::plain);
    Bytes received(expected.size());
    asio::read(peer, asio::buffer(received));
    // Waiting here also makes it sound to read largestRoom, which the sending side writes.
    sending.get();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(largestRoom, NetworkLink::pieceBytes);

    // Consumed: a large frame and the frames behind it, some arriving with it.
    const Frame large{fromText("h"), counting(700'000, 1)};
    const Frame after[] = {Frame::withHeader("a", fromText("bc")), Frame{}};
    Bytes wire = large.encoded(Frame::Limits::plain);
    for (const Frame& frame : after) {
        const Bytes bytes = frame.encoded(Frame::Limits::plain);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
    }
    write(wire);
    Collected collected;
    // Must stop exactly at the end of this payload, even if the last read brought bytes of the
    // frames behind it. The two receives that follow, one streamed and one whole, depend on those
    // bytes.
    link->receiveConsumed(Frame::Limits::plain, collected);
    EXPECT_EQ(collected.frame(), large);
    EXPECT_EQ(collected.announced, large.payload.size());
    EXPECT_LE(collected.largestPiece, NetworkLink::pieceBytes);
    Collected small;
    link->receiveConsumed(Frame::Limits::plain, small);
    EXPECT_EQ(small.frame(), after[0]);
    EXPECT_EQ(link->receive(), after[1]);
    EXPECT_FALSE(watchdog.fired);
}

TEST_F(NetworkLinkTest, AStreamedReceiveCutShortFailsAndClosesTheLink) {
    const Bytes whole = Frame{fromText("h"), counting(100'000)}.encoded(Frame::Limits::plain);
    // Ends in the header, in the payload; lengths over the limits leave the link open.
    for (const std::size_t cut : {std::size_t{8}, std::size_t{50'000}}) {
        SetUp();
        Watchdog watchdog(*link, 2min);
        // The cut at 8 leaves only the lengths. The one at 50,000 leaves the lengths, the one-byte
        // header and 49,991 of the 100,000 payload bytes.
        write(std::span(whole).first(cut));
        peer.close();
        Collected collected;
        const auto error =
            linkError([&] { link->receiveConsumed(Frame::Limits::plain, collected); });
        ASSERT_TRUE(error) << cut;
        EXPECT_TRUE(error->midFrame()) << cut;
        // With part of a frame lost there is no boundary to resume from, so the link is finished
        // for sending too.
        EXPECT_EQ(linkError([&] { link->send(Frame{}); }), NetworkLink::Error::closed());
    }
    SetUp();
    write(whole);
    Collected refused;
    EXPECT_EQ(frameError([&] { link->receiveConsumed(Frame::Limits::handshake, refused); }),
              Frame::Error::payloadTooLarge(100'000));
    // The same frame is now read under wider limits. This works only if the refusal left the
    // lengths in place for the next receive.
    EXPECT_EQ(link->receive(), (Frame{fromText("h"), counting(100'000)}));
}

// Bytes in which no stretch repeats at any multiple of a piece, so a piece handed
// on twice, out of order or not at all shows.
Bytes unrepeated(std::size_t count) {
    // Without the shifted terms the bytes would repeat every 256. With them byte 0 is 0 while byte
    // 512 is (512 ^ 1) * 37 = 18,981, which the cast reduces to 37.
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i ^ (i >> 9) ^ (i >> 17)) * 37 + (i >> 21));
    return bytes;
}

TEST_F(NetworkLinkTest, PayloadsOfSeveralPiecesKeepEveryByteInOrder) {
    Watchdog watchdog(*link, 2min);
    const Frame large{{}, unrepeated(2 * NetworkLink::pieceBytes + 7)};
    const Frame small = Frame::withHeader("a", fromText("bc"));
    // Twice each way: the threads that move the pieces serve frame after frame.
    for (int round = 0; round < 2; ++round) {
        auto sending = std::async(std::launch::async, [&] {
            // Local to the sending thread, so each round starts again at the beginning of the
            // payload.
            std::size_t at = 0;
            link->sendProduced(large.payload.size(), [&](std::span<std::uint8_t> room) {
                std::copy_n(large.payload.begin() + static_cast<std::ptrdiff_t>(at), room.size(),
                            room.begin());
                at += room.size();
            });
        });
        const Bytes expected = large.encoded(Frame::Limits::plain);
        Bytes received(expected.size());
        asio::read(peer, asio::buffer(received));
        sending.get();
        EXPECT_TRUE(received == expected) << round;

        // The frame behind a large one may come in the same write; it stays for the
        // next receive.
        Bytes wire = large.encoded(Frame::Limits::plain);
        const Bytes after = small.encoded(Frame::Limits::plain);
        wire.insert(wire.end(), after.begin(), after.end());
        // A payload of several pieces may not fit in the socket buffers, so the write goes on
        // while the test thread receives.
        auto writing = std::async(std::launch::async, [&] { write(wire); });
        Collected collected;
        link->receiveConsumed(Frame::Limits::plain, collected);
        writing.get();
        EXPECT_TRUE(collected.frame() == large) << round;
        EXPECT_LE(collected.largestPiece, NetworkLink::pieceBytes);
        EXPECT_EQ(link->receive(), small);
    }
    EXPECT_FALSE(watchdog.fired);
}

// A consumer that gives up on the given piece.
struct GivingUp final : FrameConsumer {
    explicit GivingUp(int atPiece) : left(atPiece) {}
    void begin(std::span<const std::uint8_t>, std::size_t) override {}
    void piece(std::span<const std::uint8_t>) override {
        // Counts down before comparing: with 2, the first piece leaves 1 and passes, and the
        // second leaves 0 and throws.
        if (--left == 0) throw std::runtime_error("given up");
    }
    int left;
};

TEST_F(NetworkLinkTest, AFailureInTheMiddleOfALargePayloadClosesTheLink) {
    const std::size_t payloadBytes = 3 * NetworkLink::pieceBytes;
    const Bytes wire = Frame{{}, unrepeated(payloadBytes)}.encoded(Frame::Limits::plain);
    // Used after each failure below. A frame was broken off partway, so a later send must report
    // the closed link and not add bytes to the stream.
    const auto closesTheLink = [&](const char* name) {
        EXPECT_EQ(linkError([&] { link->send(Frame{}); }), NetworkLink::Error::closed()) << name;
    };
    {
        // The stream ends a piece and a bit into the payload.
        Watchdog watchdog(*link, 2min);
        // Eight of these bytes are the lengths and the header is empty, so the payload breaks off
        // 992 bytes after its first full piece.
        write(std::span(wire).first(NetworkLink::pieceBytes + 1000));
        peer.close();
        Collected collected;
        const auto error =
            linkError([&] { link->receiveConsumed(Frame::Limits::plain, collected); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->midFrame());
        closesTheLink("cut");
        EXPECT_FALSE(watchdog.fired);
    }
    {
        // The consumer fails on its second piece while the rest is still coming.
        SetUp();
        Watchdog watchdog(*link, 2min);
        auto writing = std::async(std::launch::async, [&] {
            // The link may close while this write is still going on. The overload with an error
            // code keeps that expected failure from being thrown out of writing.get().
            asio::error_code ignored;
            asio::write(peer, asio::buffer(wire), ignored);
        });
        GivingUp givingUp(2);
        // The consumer's own exception has to reach the caller as it was thrown, not turned into a
        // link error.
        EXPECT_THROW(link->receiveConsumed(Frame::Limits::plain, givingUp), std::runtime_error);
        closesTheLink("consumer");
        peer.close();
        writing.get();
        EXPECT_FALSE(watchdog.fired);
    }
    {
        // The producer fails on its second piece while the first may be on its way.
        SetUp();
        Watchdog watchdog(*link, 2min);
        int pieces = 0;
        // The peer reads nothing in this case, so the call must return without counting on the
        // first piece being taken up.
        EXPECT_THROW(link->sendProduced(payloadBytes,
                                        [&](std::span<std::uint8_t> room) {
                                            if (++pieces == 2) throw std::runtime_error("no more");
                                            std::fill(room.begin(), room.end(), 1);
                                        }),
                     std::runtime_error);
        closesTheLink("producer");
        EXPECT_FALSE(watchdog.fired);
    }
    {
        // The peer is gone: the writing fails, and so does the send, without waiting.
        SetUp();
        Watchdog watchdog(*link, 2min);
        // Lingering for zero seconds makes close reset the connection in place of an orderly end,
        // so that the link's writes run into an error.
        peer.set_option(asio::socket_base::linger(true, 0));
        peer.close();
        EXPECT_TRUE(linkError([&] {
            link->sendProduced(payloadBytes, [](std::span<std::uint8_t> room) {
                std::fill(room.begin(), room.end(), 2);
            });
        }));
        closesTheLink("writing");
        EXPECT_FALSE(watchdog.fired);
    }
}

TEST_F(NetworkLinkTest, CloseWakesAWaitingReceive) {
    auto waiting =
        std::async(std::launch::async, [&] { return linkError([&] { link->receive(); }); });
    // Gives the other thread time to be waiting inside receive. Should it be slower than that, it
    // finds the link already closed and the expected result is the same.
    std::this_thread::sleep_for(50ms);
    link->close();
    ASSERT_EQ(waiting.wait_for(1min), std::future_status::ready);
    EXPECT_EQ(waiting.get(), NetworkLink::Error::closed());
    EXPECT_EQ(linkError([&] { link->send(Frame{}); }), NetworkLink::Error::closed());
}

TEST(NetworkLinkStartTest, ReportsAConnectionThatCannotBeMade) {
    auto queue = NetworkQueue::make();
    asio::io_context context;
    asio::ip::tcp::endpoint nobody;
    {
        // Binding yields a port that was free a moment ago, and leaving the scope closes the
        // acceptor, so a connection to that port is refused.
        asio::ip::tcp::acceptor acceptor(context, loopback);
        nobody = acceptor.local_endpoint();
    }
    NetworkLink refused(queue, nobody);
    const auto error = linkError([&] { refused.start(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NetworkLink::Error::Kind::underlying);
    EXPECT_FALSE(error->text().empty());
    EXPECT_STREQ(error->what(), error->text().c_str());

    NetworkLink cancelled(queue, nobody);
    // The endpoint is the one that just refused a connection, so getting closed() here shows that
    // the earlier close decides the outcome, not a failed attempt to connect.
    cancelled.close();
    EXPECT_EQ(linkError([&] { cancelled.start(); }), NetworkLink::Error::closed());
}

TEST(NetworkLinkStartTest, GivesUpOnAPeerThatNeverAnswers) {
    // A listener whose one-place queue is full leaves further connections unanswered.
    auto queue = NetworkQueue::make();
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context);
    // Opened step by step because the constructor that takes an endpoint would listen with the
    // default queue length.
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind(loopback);
    acceptor.listen(0);
    // Never accepted, so it keeps the only place in the queue and has to stay alive while the next
    // link tries to connect.
    NetworkLink filler(queue, acceptor.local_endpoint());
    filler.start();

    NetworkLink silent(queue, acceptor.local_endpoint());
    const auto started = std::chrono::steady_clock::now();
    const auto error = linkError([&] { silent.start(300ms); });
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NetworkLink::Error::Kind::underlying);
    EXPECT_EQ(error->text(), asio::error_code(asio::error::timed_out).message());
    // The limit given, not the one a start without a limit waits.
    EXPECT_GE(waited, 250ms);
    // The lower bound used above lies 50 ms under the 300 ms given, as slack for the timer. This
    // upper bound shows that the default limit was not used instead.
    EXPECT_LT(waited, NetworkLink::startTimeLimit);
    EXPECT_EQ(NetworkLink::startTimeLimit, 10s);
}

TEST(NetworkLinkStartTest, TwoLinksCarryLargeFramesBothWaysAtOnce) {
    auto queue = NetworkQueue::make();
    // The accepted socket is handed over to a link, so it is created on the queue's own context
    // and not on a separate one as in the fixture.
    asio::ip::tcp::acceptor acceptor(queue->context(), loopback);
    auto client = std::make_unique<NetworkLink>(queue, acceptor.local_endpoint());
    client->start();
    asio::ip::tcp::socket accepted(queue->context());
    acceptor.accept(accepted);
    NetworkLink server(queue, std::move(accepted));
    server.start();

    // Six million bytes each way can fill the socket buffers in both directions. If an end stopped
    // reading while it was sending, both could wait for each other for good.
    const Frame up{fromText("up"), counting(6'000'000, 1)};
    const Frame down{fromText("down"), counting(6'000'000, 2)};
    Watchdog watchdog(server, 2min);
    // Each end sends on one thread while it receives on another.
    auto clientSends = std::async(std::launch::async, [&] { client->send(up); });
    auto serverSends = std::async(std::launch::async, [&] { server.send(down); });
    auto clientReceives = std::async(std::launch::async, [&] { return client->receive(); });
    EXPECT_EQ(server.receive(), up);
    EXPECT_EQ(clientReceives.get(), down);
    clientSends.get();
    serverSends.get();
    EXPECT_FALSE(watchdog.fired);
}

}  // namespace
}  // namespace tandrel::networkLinkTests
