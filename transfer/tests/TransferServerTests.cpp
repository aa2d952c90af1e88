/*
 * Runs a real TransferServer, mostly over loopback TCP, and checks it from three sides: what a
 * client sees, which events the server reports, and what ends up on disk. ReceivingComputer
 * supplies the server, its discovery and a driven clock; a client finds it by name, then pairs
 * with a code or connects with a stored secret, and the link becomes a remote destination. Events
 * arrive from other threads, so tests wait for a number of them before comparing, and close one
 * session before opening the next where their order matters.
 */
#include "transfer/Handshake.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/testing/MemoryTransport.hpp"
#include "transfer/tests/TestBytes.hpp"
#include "transfer/tests/TransferFixture.hpp"

#include <asio/connect.hpp>
#include <asio/read.hpp>

#include <filesystem>
#include <future>
#include <thread>

namespace tandrel::transferServerTests {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
// The helper under a shorter name, held as a function pointer because a using declaration cannot
// rename a function.
constexpr auto path = testing::repoPath;
using testing::counting;
using testing::Event;
using testing::fromText;
using testing::MemoryTransport;
using testing::ReceivingComputer;
using Kind = PairingDesk::Device::Kind;
using Refusal = PairingDesk::Refusal;

TEST(TransferServer, PairsConnectsAndServesARemoteDestination) {
    ReceivingComputer mac;
    TransferClient client(mac.discovery);
    const auto found = mac.startOffering(client);
    EXPECT_EQ(found.name, testing::macName);

    // A code typed in lower case with a space pairs against the code on offer.
    auto paired = client.pair(found, "abc def", "Anna's Laptop\n", Kind::mac);
    EXPECT_EQ(paired.secret.size(), 32u);
    ASSERT_EQ(mac.server->pairedDevices().size(), 1u);
    // A copy, still needed after forget() to work out where the device's files are kept.
    const auto device = mac.server->pairedDevices()[0];
    // The line break at the end of the name the client sent is gone from the name the server
    // stores and reports.
    EXPECT_EQ(device.name, "Anna's Laptop");
    EXPECT_EQ(device.kind, Kind::mac);
    EXPECT_EQ(device.secret, paired.secret);
    // A successful pairing uses up the code.
    EXPECT_FALSE(mac.server->isOfferingCode());
    paired.link->close();
    // Waiting for all three events here, before connecting again, keeps the first session's end
    // from mixing with the second one's start.
    EXPECT_EQ(mac.log.waitFor(3),
              (std::vector<Event>{Event::paired("Anna's Laptop"), Event::connected("Anna's Laptop"),
                                  Event::finished("Anna's Laptop")}));

    // The second session needs no code: the secret from the pairing is enough.
    const auto remote = TransferClient::destination(client.connect(found, paired.secret.span()));
    EXPECT_EQ(remote->availability(), Availability::available());
    EXPECT_TRUE(remote->freeSpace().has_value());
    EXPECT_EQ(remote->capabilities(), DestinationCapabilities::localAPFS);
    for (const auto& [name, content] : std::vector<std::pair<std::string, Bytes>>{
             {"empty", {}}, {"small", fromText("hello")}, {"large", counting(300'000)}}) {
        auto writer = remote->openWrite(path({"data", name}));
        writer->write(content);
        writer->commit();
        EXPECT_TRUE(remote->exists(path({"data", name})));
        EXPECT_EQ(remote->size(path({"data", name})), static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(remote->read(path({"data", name}), std::nullopt), content);
    }
    // The content counts up and wraps at 256, so byte 1000 has the value 1000 - 3 * 256 = 232. The
    // end of the range is exclusive: 1000 to 1010 is ten bytes.
    EXPECT_EQ(remote->read(path({"data", "large"}), ByteRange{1000, 1010}), counting(10, 232));
    auto listed = remote->list(path({"data"}));
    EXPECT_EQ(listed.size(), 3u);
    remote->remove(path({"data", "small"}));
    EXPECT_FALSE(remote->exists(path({"data", "small"})));
    EXPECT_EQ(remote->size(path({"data", "small"})), std::nullopt);
    // The device's files live under its identity, not under the name it chose.
    EXPECT_TRUE(std::filesystem::exists(mac.storageOf(device) + "/data/large"));

    // Forgetting the device closes its session; it is then refused.
    mac.server->forget(device);
    // Events 4 and 5 belong to the second session. The log already held three, so waitFor(5)
    // returns once this session has both begun and ended.
    const auto events = mac.log.waitFor(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3], Event::connected("Anna's Laptop"));
    EXPECT_EQ(events[4], Event::finished("Anna's Laptop"));
    EXPECT_THROW(remote->exists(path({"data"})), std::exception);
    try {
        client.connect(found, paired.secret.span());
        FAIL();
    } catch (const TransferClient::Error& error) {
        EXPECT_EQ(error, TransferClient::Error::notRecognised(testing::macName));
    }
    EXPECT_EQ(mac.log.waitFor(6).back(),
              Event::refused(Refusal(Refusal::Kind::unknownDevice), false));
}

TEST(TransferServer, AnObjectOfOneFramePlusOneByteCrossesWhole) {
    ReceivingComputer mac;
    TransferClient client(mac.discovery);
    const auto found = mac.startOffering(client);
    // The link that comes out of pairing is itself a working session; no separate connect is
    // needed.
    const auto remote =
        TransferClient::destination(client.pair(found, "ABCDEF", "Laptop", Kind::mac).link);
    // Byte i has the value (3 + i) mod 256. Starting at 3 rather than 0 sets the content apart
    // from a plain count.
    Bytes object = counting(Frame::maximumPayloadBytes + 1, 3);
    auto writer = remote->openWrite(path({"packs", "large"}));
    writer->write(object);
    writer->commit();
    const auto device = mac.server->pairedDevices().at(0);
    EXPECT_EQ(std::filesystem::file_size(mac.storageOf(device) + "/packs/large"), object.size());
    EXPECT_TRUE(remote->read(path({"packs", "large"}), std::nullopt) == object);
    object = {};
    // The last byte of the first frame's worth and the single byte after it. The maximum,
    // 67,108,864, is a multiple of 256, so the two values are 2 and 3; a boundary off by one would
    // show.
    EXPECT_EQ(remote->read(path({"packs", "large"}), ByteRange{Frame::maximumPayloadBytes - 1,
                                                               Frame::maximumPayloadBytes + 1}),
              counting(2, static_cast<std::uint8_t>(Frame::maximumPayloadBytes + 2)));
    EXPECT_EQ(remote->list(path({"packs"})), std::vector<RepoPath>{path({"packs", "large"})});
}

TEST(TransferServer, AWrongCodeIsRefusedAndRetiresTheCode) {
    ReceivingComputer mac;
    TransferClient client(mac.discovery);
    const auto found = mac.startOffering(client);
    try {
        client.pair(found, "ABCDEG", "Phone", Kind::phone);
        FAIL();
    } catch (const TransferClient::Error& error) {
        EXPECT_EQ(error, TransferClient::Error::codeDidNotMatch());
    }
    // The right code now fails too, since the wrong guess withdrew the offer. The log shows the
    // difference: wrongCode for the first attempt, notPairing for this one.
    EXPECT_THROW(client.pair(found, "ABCDEF", "Phone", Kind::phone), TransferClient::Error);
    EXPECT_EQ(mac.log.waitFor(2),
              (std::vector<Event>{Event::refused(Refusal(Refusal::Kind::wrongCode), true),
                                  Event::refused(Refusal(Refusal::Kind::notPairing), false)}));
    EXPECT_TRUE(mac.server->pairedDevices().empty());
}

// A connection that stays silent after the server's "hello".
struct Silent {
    // Plain TCP with no handshake of its own. The calls here are all blocking, so the io_context
    // never has to be run.
    explicit Silent(asio::io_context& io, std::uint16_t port) : socket(io) {
        socket.connect({asio::ip::address_v4::loopback(), port});
    }
    // The first frame the server sent, or nothing when the server closed at once.
    std::optional<Bytes> firstFrame() {
        Bytes lengths(8);
        asio::error_code error;
        asio::read(socket, asio::buffer(lengths), error);
        if (error) return std::nullopt;
        // The header length is little-endian and its low two bytes are used: 0x10 followed by 0x01
        // means 272. Reading the header also empties the socket, which closedByServer() depends
        // on, because a leftover byte would look like an open connection.
        Bytes header(lengths[0] | (lengths[1] << 8));
        asio::read(socket, asio::buffer(header), error);
        return header;
    }
    // True when the server has closed the connection.
    bool closedByServer() {
        std::uint8_t byte = 0;
        asio::error_code error;
        // Blocks until a byte or the end of the connection comes. An orderly close and a reset
        // both count as closed.
        socket.read_some(asio::buffer(&byte, 1), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
    asio::ip::tcp::socket socket;
};

TEST(TransferServer, EightStuckHandshakesAtMostEachClosedAtItsDeadline) {
    ReceivingComputer mac;
    mac.start();
    // Declared after mac and before the sockets. They are destroyed in reverse, so the sockets
    // close while io still exists and before mac's destructor waits for its connections to end.
    asio::io_context io;
    std::vector<std::unique_ptr<Silent>> stuck;
    for (int i = 0; i < 8; ++i) {
        stuck.push_back(std::make_unique<Silent>(io, mac.port));
        // Reading the greeting also sets the order: each connection is known to hold a place
        // before the next is opened, so the ninth really is the one too many.
        ASSERT_TRUE(stuck.back()->firstFrame()) << i;  // admitted: it was greeted
    }
    Silent ninth(io, mac.port);
    EXPECT_FALSE(ninth.firstFrame());  // closed with no byte sent

    // Time moves only by these calls. One millisecond short of 20 seconds all eight alarms are
    // still pending, one for each admitted handshake and none for the ninth; the next millisecond
    // sets them off.
    mac.alarms->advance(19'999ms);
    EXPECT_EQ(mac.alarms->pending(), 8u);
    mac.alarms->advance(1ms);
    for (auto& connection : stuck)
        EXPECT_TRUE(connection->closedByServer());
    // A place is free again once the closed handshakes have left.
    ASSERT_TRUE(mac.connectionsEnd());
    Silent later(io, mac.port);
    EXPECT_TRUE(later.firstFrame().has_value());
    // Neither a handshake that ran out of time nor a connection turned away at the door is
    // reported as an event.
    EXPECT_TRUE(mac.log.now().empty());
}

TEST(TransferServer, StopLetsAnOpenSessionEndNormally) {
    ReceivingComputer mac;
    TransferClient client(mac.discovery);
    const auto found = mac.startOffering(client);
    auto paired = client.pair(found, "ABCDEF", "Phone", Kind::phone);
    const auto remote = TransferClient::destination(paired.link);
    mac.server->stop();
    EXPECT_FALSE(PairedComputer::find(testing::macName, client, 200ms));  // no longer advertised
    // Opened after stop(), on a session that began before it: stopping ends listening and
    // advertising but leaves the session able to take new requests.
    auto writer = remote->openWrite(path({"after-stop"}));
    writer->write(fromText("kept"));
    writer->commit();
    EXPECT_EQ(remote->read(path({"after-stop"}), std::nullopt), fromText("kept"));
    paired.link->close();
    EXPECT_EQ(mac.log.waitFor(3).back(), Event::finished("Phone"));
    // And it can listen again.
    mac.port = 0;
    // With port back at 0, start() has to wait for a new listening event. The old number would
    // satisfy its check at once, whether or not the server listened again.
    mac.start();
}

TEST(TransferServer, OnlyACleanEndOfASessionIsFinished) {
    // Handed to each server as already paired, so the cases need no code and no paired event comes
    // first in the log.
    const PairingDesk::Device known{"Phone", SecureBytes(counting(32, 9)), Kind::phone};
    struct Case {
        const char* what;
        // Gets both the raw transport and the secure link above it, so a case can break the byte
        // stream underneath or send a properly sealed but unusable request.
        std::function<void(MemoryTransport&, SecureLink&)> end;
        bool finished;
    };
    const std::vector<Case> cases = {
        {"the peer closes between requests", [](MemoryTransport& t, SecureLink&) { t.close(); },
         true},
        {"the peer closes in the middle of a frame",
         [](MemoryTransport& t, SecureLink&) {
             // Announces an empty header and a payload of 100 bytes, then delivers 3 of them
             // before closing.
             t.sendBytes(Bytes{0, 0, 0, 0, 100, 0, 0, 0, 1, 2, 3});
             t.close();
         },
         false},
        {"a frame that fails authentication",
         [](MemoryTransport& t, SecureLink&) {
             // A well-formed outer frame, long enough to hold a tag, whose 40 bytes were not
             // sealed with the session's key.
             t.send(Frame{{}, counting(40)});
         },
         false},
        {"a request that is not JSON",
         [](MemoryTransport&, SecureLink& link) { link.send(Frame::withHeader("not json")); },
         false},
    };
    for (const auto& c : cases) {
        ReceivingComputer mac({known});
        auto [near, far] = MemoryTransport::pair();
        // serve() runs until the session ends, so it needs a thread of its own while the client's
        // half of the handshake runs here. far is copied by name because a structured binding may
        // not be captured implicitly in C++17.
        auto serving = std::async(std::launch::async, [&, far = far] { mac.server->serve(far); });
        const auto link = TransferClient::connect(near, testing::macName, known.secret.span());
        // A request for a missing object is answered and does not end the session.
        EXPECT_FALSE(TransferClient::destination(link)->exists(path({"nothing"})));
        c.end(*near, *link);
        // Returns once the server has left the session, and passes on an exception if serve()
        // threw one. In the last two cases the peer does not close, so the server has to end the
        // session itself.
        serving.get();
        const auto events = mac.log.waitFor(2);
        ASSERT_EQ(events.size(), 2u) << c.what;
        EXPECT_EQ(events[0], Event::connected("Phone"));
        EXPECT_EQ(events[1].kind, c.finished ? Event::Kind::finished : Event::Kind::failed)
            << c.what << ": " << events[1].reason;
        EXPECT_EQ(mac.server->openSessions(), 0u);
        near->close();
    }
}

TEST(PairedComputer, ANameNotOnTheNetworkIsNotAnsweringAfterItsPatience) {
    ReceivingComputer mac;
    // Another computer is advertised meanwhile, so the search has a name to pass over and not just
    // an empty network.
    mac.start();
    TransferClient client(mac.discovery);
    const auto started = std::chrono::steady_clock::now();
    try {
        PairedComputer{"Kitchen Mac"}.connect(counting(32), client);
        FAIL();
    } catch (const PairedComputer::Failure& failure) {
        EXPECT_STREQ(failure.what(),
                     "Kitchen Mac is not answering. It may be asleep, or on a different "
                     "network, and the copy will catch up when it is back.");
    }
    // The patience waited out, and once: one search.
    EXPECT_GE(std::chrono::steady_clock::now() - started, PairedComputer::patience);
    // Checked before the two finds below, so that it counts the search made by connect() alone.
    EXPECT_EQ(mac.discovery->browsesStarted(), 1u);
    // Names are compared exactly: another letter case is another computer.
    EXPECT_FALSE(PairedComputer::find("study mac", client, 0ms));
    // Even with no patience at all, a name that is already advertised is found.
    EXPECT_TRUE(PairedComputer::find(testing::macName, client, 0ms));
    EXPECT_EQ(mac.discovery->browsers(), 0u);
}

}  // namespace
}  // namespace tandrel::transferServerTests
