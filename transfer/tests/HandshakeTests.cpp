/*
 * Runs both ends of the handshake against each other over memory transports, and each end against
 * a hand-written peer. The computer's side runs on its own thread through `Computer::serve`,
 * because each end waits for the other's messages, while the device's side runs on the test's
 * thread. After both have finished, the tests compare the results, the state of the desk, the
 * reports made and the number of frames each end sent. Those frame counts show how far an exchange
 * got before it stopped.
 */
#include "platform/crypto/X25519.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/HandshakeMessage.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/ServerHandshake.hpp"
#include "transfer/TransferClient.hpp"
#include "transfer/testing/MemoryTransport.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <variant>

namespace tandrel::handshakeTests {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::counting;
using testing::MemoryTransport;
using Refusal = PairingDesk::Refusal;
using Kind = PairingDesk::Device::Kind;
using ClientError = TransferClient::Error;

// The clock of each Computer starts here and codes are offered at this moment by default, so a
// code is fresh unless a test gives another time.
const Date now(50'000);
const std::string macName = "Study Mac";

// What the listening side ended with: its result, or the failure it threw.
struct Ending {
    // A run sets just one of these four, since establishing either returns or throws once.
    std::optional<ServerHandshake::Established> established;
    std::optional<Refusal::Kind> refusal;
    std::optional<Frame::Error> frameError;
    bool otherFailure = false;
};

// Fails a send whose header mentions `word`, to stand for a connection that breaks
// at that moment.
class BreakingTransport final : public FrameTransport {
public:
    BreakingTransport(std::shared_ptr<FrameTransport> below, std::string word)
        : below_(std::move(below)), word_(std::move(word)) {}
    void send(const Frame& frame) override {
        // The check comes before the frame is passed on, so the other end receives nothing of it.
        // It is a plain substring search in the header text, so the word has to be one that no
        // earlier frame contains.
        if (frame.headerText().find(word_) != std::string_view::npos)
            throw NetworkLink::Error::underlying("broken pipe");
        below_->send(frame);
    }
    Frame receive() override { return below_->receive(); }
    Frame receive(const Frame::Limits& limits) override { return below_->receive(limits); }
    void close() noexcept override { below_->close(); }

private:
    std::shared_ptr<FrameTransport> below_;
    std::string word_;
};

// The listening computer: its desk, clock and what it reported.
class Computer {
public:
    Computer() : clock_(now) {}

    // The thread uses `this`, so the Computer must outlive the future. Declaring the Computer
    // first ensures that, because the future is then destroyed first and its destructor waits for
    // the thread. The transport is captured by value and stays alive for the whole run. Exceptions
    // are turned into an Ending inside the thread, so `get` does not rethrow them in the test.
    std::future<Ending> serve(std::shared_ptr<FrameTransport> transport) {
        return std::async(std::launch::async, [this, transport] {
            Ending ending;
            try {
                ending.established = ServerHandshake::establish(transport, desk, clock_, reports());
            } catch (const Refusal& refusal) {
                ending.refusal = refusal.kind();
            } catch (const Frame::Error& error) {
                ending.frameError = error;
            } catch (...) {
                ending.otherFailure = true;
            }
            return ending;
        });
    }

    void offer(std::string code, Date at = now) {
        desk.with([&](PairingDesk& d) { d.offerCode(code, at); });
    }
    void setNow(Date moment) { clock_.set(moment); }
    // Returns a copy made under the lock, as the serving threads append to the list.
    std::vector<std::string> paired() {
        std::lock_guard lock(lock_);
        return paired_;
    }
    std::vector<std::pair<Refusal::Kind, bool>> refused() {
        std::lock_guard lock(lock_);
        return refused_;
    }

    DeskBox desk;

private:
    // Both callbacks take the lock because two servings of one Computer can run at once, as in the
    // busy test. The flag stored with a refusal says whether that refusal retired the code.
    ServerHandshake::Reports reports() {
        return {[this](const std::string& name) {
                    std::lock_guard lock(lock_);
                    paired_.push_back(name);
                },
                [this](const Refusal& refusal, bool retired) {
                    std::lock_guard lock(lock_);
                    refused_.emplace_back(refusal.kind(), retired);
                }};
    }

    FixedClock clock_;
    // Guards the two lists below, not the desk or the clock.
    std::mutex lock_;
    std::vector<std::string> paired_;
    std::vector<std::pair<Refusal::Kind, bool>> refused_;
};

// Gives the ClientError that the body throws, or nothing if the body succeeds. Other exceptions
// pass through and fail the test, so an unexpected kind of failure cannot look like success.
template <class Body>
std::optional<ClientError> clientError(Body body) {
    try {
        body();
    } catch (const ClientError& error) {
        return error;
    }
    return std::nullopt;
}

// The wait turns a stalled handshake into a reported failure. `get` empties the future, so call
// this once for each ending.
Ending finished(std::future<Ending>& ending) {
    EXPECT_EQ(ending.wait_for(1min), std::future_status::ready);
    return ending.get();
}

std::vector<std::uint8_t> rawKey(const X25519::PrivateKey& key) {
    const auto& raw = key.publicKey().rawRepresentation();
    return {raw.begin(), raw.end()};
}

TEST(HandshakeTest, PairsWithTheSameCodeAndThenTalksSealed) {
    Computer mac;
    mac.offer("K7M-P2Q");
    const auto deviceEnds = MemoryTransport::pair();
    auto device = deviceEnds.first;
    auto listening = deviceEnds.second;
    auto ending = mac.serve(listening);
    // The device types the offered code in lower case and with a space in place of the hyphen, and
    // both spellings have to give the same 30 bits.
    const auto paired =
        TransferClient::pair(device, macName, "k7m p2q", "Kitchen iPad", Kind::phone);
    const Ending server = finished(ending);
    ASSERT_TRUE(server.established);

    EXPECT_EQ(paired.secret.size(), 32u);
    // Both ends must arrive at the same secret, because later connections rest on it.
    EXPECT_EQ(server.established->device.secret, paired.secret);
    EXPECT_EQ(server.established->device.name, "Kitchen iPad");
    EXPECT_EQ(server.established->device.kind, Kind::phone);
    const PairingDesk desk = mac.desk.copy();
    EXPECT_EQ(desk.devices, std::vector{server.established->device});
    // A successful pairing uses up the code, so a second device cannot pair with it.
    EXPECT_FALSE(desk.liveCode);
    EXPECT_EQ(mac.paired(), std::vector<std::string>{"Kitchen iPad"});
    EXPECT_TRUE(mac.refused().empty());
    // "pair", 30 commits and reveals, "proof"; "hello", "ready", 30 of each, "welcome".
    EXPECT_EQ(device->framesSent(), 62u);
    EXPECT_EQ(listening->framesSent(), 63u);

    // The links returned by the two ends are tried in both directions, since each direction has
    // its own key.
    paired.link->send(Frame::withHeader("request", counting(1000)));
    EXPECT_EQ(server.established->link->receive(), Frame::withHeader("request", counting(1000)));
    server.established->link->send(Frame::withHeader("response"));
    EXPECT_EQ(paired.link->receive(), Frame::withHeader("response"));
}

TEST(HandshakeTest, AWrongCodeEndsAtTheFirstDifferingBitWithoutTheComputersReveal) {
    struct Case {
        std::string typed;
        // Counts what the computer sends before it stops. A refusal in the first round gives
        // "hello", "ready", a commit and "refused", so 4, and every matched round before it adds a
        // commit and a reveal.
        std::size_t macFrames;  // "hello", "ready", the rounds that matched, a commit, "refused"
    };
    // The offered code AAAAAA is 0, so all its bits are 0. AAAAAB is 1 and differs at bit 0,
    // giving 4 frames. AAAAAC is 2, so bit 0 matches and bit 1 differs, giving 4 + 2 = 6. BAAAAA
    // is 28,629,151, an odd number, so it differs at bit 0 as well, although its first letter is
    // the one that was changed.
    for (const Case& c : {Case{"AAAAAB", 4}, Case{"AAAAAC", 6}, Case{"BAAAAA", 4}}) {
        Computer mac;
        mac.offer("AAAAAA");
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto listening = deviceEnds.second;
        auto ending = mac.serve(listening);
        const auto error = clientError(
            [&] { TransferClient::pair(device, macName, c.typed, "Kitchen", Kind::phone); });
        EXPECT_EQ(error, ClientError::codeDidNotMatch()) << c.typed;
        EXPECT_STREQ(error->what(),
                     "That code did not match, so it no longer works. Choose Pair a Device on "
                     "the computer for a new one.");
        EXPECT_EQ(finished(ending).refusal, Refusal::Kind::wrongCode) << c.typed;
        EXPECT_EQ(listening->framesSent(), c.macFrames) << c.typed;
        // The flag is true because one wrong attempt retires the code, which leaves no second
        // guess at it.
        EXPECT_EQ(mac.refused(), (std::vector{std::pair{Refusal::Kind::wrongCode, true}}));
        EXPECT_FALSE(mac.desk.copy().liveCode);
        EXPECT_TRUE(mac.paired().empty());
    }
}

TEST(HandshakeTest, ConnectsAgainWithTheStoredSecretUnderFreshKeys) {
    const Bytes secret = counting(32, 9);
    Computer mac;
    mac.desk.with([&](PairingDesk& d) {
        // The device is put straight onto the desk, so this test needs no pairing before it
        // connects.
        d.devices.push_back({"Kitchen", SecureBytes(secret), Kind::mac});
    });
    mac.offer("ABCDEF");
    std::vector<Bytes> firstSealedFrames;
    for (int i = 0; i < 2; ++i) {
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto listening = deviceEnds.second;
        auto ending = mac.serve(listening);
        const auto link = TransferClient::connect(device, macName, secret);
        const Ending server = finished(ending);
        ASSERT_TRUE(server.established);
        EXPECT_EQ(server.established->device.name, "Kitchen");
        // Everything before this mark belongs to the handshake, whose nonces and keys differ
        // anyway. Only the bytes after it are the sealed frame that the two rounds compare.
        const std::size_t mark = device->sentBytes().size();
        link->send(Frame::withHeader("same"));
        const Bytes all = device->sentBytes();
        firstSealedFrames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        EXPECT_EQ(server.established->link->receive(), Frame::withHeader("same"));
    }
    // The same frame under counter 0 seals differently: the keys are new each time.
    EXPECT_NE(firstSealedFrames[0], firstSealedFrames[1]);
    EXPECT_TRUE(mac.refused().empty());
    EXPECT_TRUE(mac.paired().empty());
    // Connecting with a stored secret does not use up a code that is being shown for another
    // device.
    EXPECT_EQ(mac.desk.copy().liveCode, "ABCDEF");
}

TEST(HandshakeTest, TheComputersRefusalsReachTheDeviceInItsWords) {
    struct Case {
        const char* name;
        std::function<void(Computer&)> prepare;
        bool pairing;
        ClientError expected;
        Refusal::Kind refusal;
    };
    // A code is already expired at an age of exactly 300 seconds, and one dated a second ahead of
    // the clock counts as expired too. For the unknown device the desk is empty, so no stored
    // secret can match, and the device replaces the refusal with its own text naming the computer.
    const Case cases[] = {
        {"no code showing", [](Computer&) {}, true,
         ClientError::refused(Refusal(Refusal::Kind::notPairing).description()),
         Refusal::Kind::notPairing},
        {"code expired", [](Computer& mac) { mac.offer("ABCDEF", now.addingTimeInterval(-300)); },
         true,
         ClientError::refused(
             "That code has expired. Choose Pair a Device on the computer for a new one."),
         Refusal::Kind::codeExpired},
        {"code issued in the future",
         [](Computer& mac) { mac.offer("ABCDEF", now.addingTimeInterval(1)); }, true,
         ClientError::refused(Refusal(Refusal::Kind::codeExpired).description()),
         Refusal::Kind::codeExpired},
        {"unknown device", [](Computer& mac) { mac.offer("ABCDEF"); }, false,
         ClientError::notRecognised(macName), Refusal::Kind::unknownDevice},
    };
    for (const auto& c : cases) {
        Computer mac;
        c.prepare(mac);
        // Read before serving starts, because an expired code is removed during the handshake.
        const auto codeBefore = mac.desk.copy().liveCode;
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto listening = deviceEnds.second;
        auto ending = mac.serve(listening);
        const auto error = clientError([&] {
            if (c.pairing) {
                TransferClient::pair(device, macName, "ABCDEF", "Kitchen", Kind::phone);
            } else {
                TransferClient::connect(device, macName, counting(32));
            }
        });
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(finished(ending).refusal, c.refusal) << c.name;
        EXPECT_EQ(mac.refused(), (std::vector{std::pair{c.refusal, false}})) << c.name;
        // An expired code is taken off the desk even though the report's flag is false. The other
        // refusals leave the desk's code as it was, including the case where there was none.
        if (c.refusal == Refusal::Kind::codeExpired) {
            EXPECT_FALSE(mac.desk.copy().liveCode) << c.name;
        } else {
            EXPECT_EQ(mac.desk.copy().liveCode, codeBefore) << c.name;
        }
    }
    EXPECT_STREQ(ClientError::notRecognised(macName).what(),
                 "Study Mac does not recognize this device. Choose Forget, then pair with "
                 "the code it shows.");
}

TEST(HandshakeTest, ANonCodeIsRefusedBeforeAnythingIsSent) {
    // Too short, too long, a character outside the alphabet, and empty. Nothing serves the other
    // end here, so the check has to come before the device waits for a hello.
    for (const char* typed : {"ABCDE", "ABCDEFG", "AAAAA0", ""}) {
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto listening = deviceEnds.second;
        EXPECT_EQ(clientError([&] {
                      TransferClient::pair(device, macName, typed, "Kitchen", Kind::phone);
                  }),
                  ClientError::notACode())
            << typed;
        EXPECT_EQ(device->framesSent(), 0u);
    }
    EXPECT_STREQ(ClientError::notACode().what(), "A code is six letters and numbers.");
}

// The device's opening message, written by hand.
HandshakeMessage opening(std::string kind) {
    HandshakeMessage message(std::move(kind));
    message.version = 2;
    message.nonce = counting(32);
    // Only the public half is kept. A test using this opening can get as far as "ready", but it
    // cannot derive the keys needed to finish.
    message.key = rawKey(X25519::PrivateKey::generate());
    return message;
}

TEST(HandshakeTest, TheComputerTurnsAwayOpeningsItCannotUse) {
    // As a little-endian number this key is 1, a point of low order on Curve25519. Agreeing with
    // it gives an all-zero result whatever the private key is, so it must be refused like the
    // all-zero key.
    Bytes lowOrder(32, 0);
    lowOrder[0] = 1;
    struct Case {
        const char* name;
        std::function<void(HandshakeMessage&)> change;
        std::optional<Refusal::Kind> refusal;  // sent and reported
        std::optional<std::string> malformed;  // nothing sent, nothing reported
        bool codeRetired = false;
    };
    const std::string noKey = "a hello without a usable key";
    // The version is judged before the kind: version 1 with an unknown kind still gets the refusal
    // about versions. Unusable nonces and keys end the exchange without a reply. A pairing without
    // a name is answered as a wrong code and retires the code, so it costs the same as a wrong
    // guess.
    const Case cases[] = {
        {"version 1", [](auto& m) { m.version = 1; }, Refusal::Kind::needsNewerApp, {}},
        {"no version", [](auto& m) { m.version.reset(); }, Refusal::Kind::needsNewerApp, {}},
        {"version 1, unknown kind",
         [](auto& m) {
             m.version = 1;
             m.kind = "hola";
         },
         Refusal::Kind::needsNewerApp,
         {}},
        {"31-byte nonce", [](auto& m) { m.nonce = counting(31); }, {}, noKey},
        {"no nonce", [](auto& m) { m.nonce.reset(); }, {}, noKey},
        {"no key", [](auto& m) { m.key.reset(); }, {}, noKey},
        {"short key", [](auto& m) { m.key = counting(31); }, {}, noKey},
        {"all-zero key", [](auto& m) { m.key = Bytes(32, 0); }, {}, noKey},
        {"low-order key", [&](auto& m) { m.key = lowOrder; }, {}, noKey},
        {"unknown kind", [](auto& m) { m.kind = "hola"; }, {}, "a hello asking for hola"},
        {"pair without a name", [](auto&) {}, Refusal::Kind::wrongCode, {}, true},
        {"pair with an empty name",
         [](auto& m) { m.name = ""; },
         Refusal::Kind::wrongCode,
         {},
         true},
    };
    for (const auto& c : cases) {
        Computer mac;
        mac.offer("ABCDEF");
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto listening = deviceEnds.second;
        auto ending = mac.serve(listening);
        // The computer speaks first. Its hello has to be read here, or the receive below would
        // return it in place of the answer to the opening.
        EXPECT_EQ(receiveAnyMessage(*device).kind, "hello");
        HandshakeMessage message = opening("pair");
        c.change(message);
        sendMessage(*device, message);
        const Ending server = finished(ending);
        EXPECT_EQ(server.refusal, c.refusal) << c.name;
        if (c.refusal) {
            try {
                // "ready" is what a usable opening would be answered with, so returning normally
                // is the failure here. The refusal has to arrive as an exception.
                receiveMessage(*device, "ready");
                ADD_FAILURE() << c.name;
            } catch (const HandshakeMessage::Refused& refused) {
                EXPECT_EQ(refused.refusal(), c.refusal) << c.name;
                EXPECT_EQ(refused.reason(), Refusal(*c.refusal).description()) << c.name;
            }
            EXPECT_EQ(mac.refused(), (std::vector{std::pair{*c.refusal, c.codeRetired}})) << c.name;
        } else {
            // Stops the test before the optional is read below. The single frame counted after it
            // is the hello sent before the opening arrived.
            ASSERT_TRUE(server.frameError) << c.name;
            EXPECT_EQ(server.frameError->phrase(), c.malformed) << c.name;
            EXPECT_EQ(listening->framesSent(), 1u) << c.name;
            EXPECT_TRUE(mac.refused().empty()) << c.name;
        }
        // Except where a case says the code is retired, a bad opening must leave it alive, so a
        // stray connection cannot cancel the user's pairing.
        EXPECT_EQ(mac.desk.copy().liveCode.has_value(), !c.codeRetired) << c.name;
    }
}

TEST(HandshakeTest, ASecondPairingIsBusyAndADroppedOneRetiresTheCode) {
    Computer mac;
    mac.offer("ABCDEF");
    const auto firstEnds = MemoryTransport::pair();
    auto first = firstEnds.first;
    auto firstListening = firstEnds.second;
    auto firstEnding = mac.serve(firstListening);
    receiveAnyMessage(*first);
    HandshakeMessage pair = opening("pair");
    pair.name = "Kitchen";
    sendMessage(*first, pair);
    // Waiting for "ready" shows that the first pairing has been accepted before the second begins.
    // Without it either one could win, and the busy refusal might go to the wrong device.
    EXPECT_EQ(receiveAnyMessage(*first).kind, "ready");

    const auto secondEnds = MemoryTransport::pair();
    auto second = secondEnds.first;
    auto secondListening = secondEnds.second;
    auto secondEnding = mac.serve(secondListening);
    EXPECT_EQ(
        clientError([&] { TransferClient::pair(second, macName, "ABCDEF", "Study", Kind::mac); }),
        ClientError::refused(Refusal(Refusal::Kind::busy).description()));
    EXPECT_EQ(finished(secondEnding).refusal, Refusal::Kind::busy);
    // The code still belongs to the first pairing, so turning the second device away must not
    // retire it.
    EXPECT_EQ(mac.desk.copy().liveCode, "ABCDEF");

    // The first device goes away in the middle of its rounds.
    first->close();
    const Ending dropped = finished(firstEnding);
    // The computer ends with a transport failure and not a refusal of its own, yet it still
    // reports an interruption and retires the code. Otherwise a device could drop out halfway
    // through the rounds and try the same code again.
    EXPECT_TRUE(dropped.otherFailure);
    EXPECT_EQ(mac.refused(), (std::vector{std::pair{Refusal::Kind::busy, false},
                                          std::pair{Refusal::Kind::interrupted, true}}));
    EXPECT_FALSE(mac.desk.copy().liveCode);
}

TEST(HandshakeTest, AWelcomeThatCannotBeSentKeepsTheDeviceAndReportsAnInterruption) {
    Computer mac;
    mac.offer("ABCDEF");
    const auto deviceEnds = MemoryTransport::pair();
    auto device = deviceEnds.first;
    auto listening = deviceEnds.second;
    // Only the computer's sends are wrapped. All 30 rounds and the proof go through, and the break
    // comes at the last message, "welcome".
    auto ending = mac.serve(std::make_shared<BreakingTransport>(listening, "welcome"));
    EXPECT_EQ(clientError(
                  [&] { TransferClient::pair(device, macName, "ABCDEF", "Kitchen", Kind::phone); }),
              ClientError::refused(Refusal(Refusal::Kind::interrupted).description()));
    EXPECT_TRUE(finished(ending).otherFailure);
    // The pairing is already recorded when the welcome fails, so the same attempt appears in both
    // lists: once as paired and once as interrupted.
    EXPECT_EQ(mac.paired(), std::vector<std::string>{"Kitchen"});
    EXPECT_EQ(mac.refused(), (std::vector{std::pair{Refusal::Kind::interrupted, true}}));
    EXPECT_EQ(mac.desk.copy().devices.size(), 1u);
}

// A listening side written by hand: it answers the device's opening with `script`.
using ComputerScript = std::function<void(FrameTransport&)>;

HandshakeMessage hello() {
    // A valid hello that the device accepts. Its private key is thrown away, so the scripts that
    // use it cannot compute a real proof and have to send made-up bytes.
    HandshakeMessage message("hello");
    message.version = 2;
    message.nonce = counting(32, 3);
    message.key = rawKey(X25519::PrivateKey::generate());
    return message;
}

TEST(HandshakeTest, TheDeviceRefusesAComputerItCannotTrust) {
    // The message is captured by value because the script runs later, on another thread, after
    // this function has returned.
    const auto sendHello = [](HandshakeMessage message) {
        return [message](FrameTransport& mac) { sendMessage(mac, message); };
    };
    // The change is applied while the table is being built, so the script only sends the finished
    // message.
    const auto changedHello = [&](std::function<void(HandshakeMessage&)> change) {
        HandshakeMessage message = hello();
        change(message);
        return sendHello(message);
    };
    // Takes the exchange past the device's opening, so each script below starts at the computer's
    // first answer. The opening must be read first to keep the receives that follow in step.
    const auto thenAnswer = [](std::function<void(FrameTransport&)> rest) {
        return [rest](FrameTransport& mac) {
            sendMessage(mac, hello());
            receiveAnyMessage(mac);  // "pair" or "connect"
            rest(mac);
        };
    };
    struct Case {
        const char* name;
        bool pairing;
        ComputerScript script;
        std::variant<ClientError, std::string> expected;  // or a malformed phrase
        // Shows how far the device went: 0 when the hello was rejected, 1 after its opening, 2
        // after its proof, and 3 after a commit and a reveal.
        std::size_t deviceFrames;
    };
    // A wrong or missing version, another kind and text that is not JSON all lead to the same
    // advice to update the computer. A hello of the right version with an unusable nonce or key is
    // an unexpected reply instead. In all of these the device must stop before sending anything.
    const Case cases[] = {
        {"version 3", false, changedHello([](auto& m) { m.version = 3; }),
         ClientError::macNeedsUpdate(macName), 0},
        {"no version", false, changedHello([](auto& m) { m.version.reset(); }),
         ClientError::macNeedsUpdate(macName), 0},
        {"not a hello", false, sendHello(HandshakeMessage("ready")),
         ClientError::macNeedsUpdate(macName), 0},
        {"not JSON", false, [](FrameTransport& mac) { mac.send(Frame::withHeader("<hello/>")); },
         ClientError::macNeedsUpdate(macName), 0},
        {"short nonce", false, changedHello([](auto& m) { m.nonce = counting(31); }),
         ClientError::unexpectedReply(), 0},
        {"no key", false, changedHello([](auto& m) { m.key.reset(); }),
         ClientError::unexpectedReply(), 0},
        {"all-zero key", false, changedHello([](auto& m) { m.key = Bytes(32, 0); }),
         ClientError::unexpectedReply(), 0},
        {"refused for an older app", true, thenAnswer([](FrameTransport& mac) {
             sendMessage(mac, HandshakeMessage::refusalOf(Refusal(Refusal::Kind::needsNewerApp)));
         }),
         ClientError::refused(
             "This computer has a newer Tandrel. Update Tandrel on this device, then pair again."),
         1},
        {"welcome instead of ready", false,
         thenAnswer([](FrameTransport& mac) { sendMessage(mac, HandshakeMessage("welcome")); }),
         std::string("expected ready, received welcome"), 1},
        {"a proof it cannot make", false, thenAnswer([](FrameTransport& mac) {
             sendMessage(mac, HandshakeMessage("ready"));
             receiveAnyMessage(mac);  // "proof"
             HandshakeMessage welcome("welcome");
             // A wrong proof and a missing one must end alike, with the device having sent only
             // its opening and its own proof and no request.
             welcome.proof = Bytes(32, 0x11);
             sendMessage(mac, welcome);
         }),
         ClientError::couldNotProve(macName), 2},
        {"no proof at all", false, thenAnswer([](FrameTransport& mac) {
             sendMessage(mac, HandshakeMessage("ready"));
             receiveAnyMessage(mac);
             sendMessage(mac, HandshakeMessage("welcome"));
         }),
         ClientError::couldNotProve(macName), 2},
        {"a commitment to another bit", true, thenAnswer([](FrameTransport& mac) {
             sendMessage(mac, HandshakeMessage("ready"));
             receiveAnyMessage(mac);  // the device's commit
             HandshakeMessage commit("commit");
             // The commitment and the reveal are unrelated fixed bytes, so the reveal cannot open
             // the commitment. The device finds this out only after its own reveal, which is its
             // third frame after "pair" and "commit".
             commit.commitment = Bytes(32, 0x22);
             sendMessage(mac, commit);
             receiveAnyMessage(mac);  // the device's reveal
             HandshakeMessage reveal("reveal");
             reveal.reveal = Bytes(32, 0x33);
             sendMessage(mac, reveal);
         }),
         ClientError::codeDidNotMatch(), 3},
    };
    for (const auto& c : cases) {
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto listening = deviceEnds.second;
        // The script blocks on the device's messages, so it needs its own thread. It refers to `c`
        // and `listening`, which is why it has to finish within this round of the loop.
        auto script = std::async(std::launch::async, [&] { c.script(*listening); });
        // No case expects "none", so a call that unexpectedly succeeds fails the comparison below.
        std::variant<ClientError, std::string> failure = std::string("none");
        try {
            if (c.pairing) {
                TransferClient::pair(device, macName, "ABCDEF", "Kitchen", Kind::phone);
            } else {
                TransferClient::connect(device, macName, counting(32));
            }
        } catch (const ClientError& error) {
            failure = error;
        } catch (const Frame::Error& error) {
            failure = error.phrase();
        }
        // Waits for the script and rethrows anything it threw, so a broken script shows up as
        // itself and not only as a wrong result on the device.
        script.get();
        EXPECT_EQ(failure, c.expected) << c.name;
        EXPECT_EQ(device->framesSent(), c.deviceFrames) << c.name;
    }
    EXPECT_STREQ(ClientError::macNeedsUpdate(macName).what(),
                 "Study Mac has an older Tandrel. Update it there, then pair again.");
    EXPECT_STREQ(ClientError::couldNotProve(macName).what(),
                 "Study Mac could not prove it is the computer this device paired with, so "
                 "nothing was sent.");
    EXPECT_STREQ(ClientError::unexpectedReply().what(),
                 "That computer replied with something this version did not expect.");
}

}  // namespace
}  // namespace tandrel::handshakeTests
