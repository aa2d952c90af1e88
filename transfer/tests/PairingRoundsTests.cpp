/*
 * Runs both ends of the pairing rounds over an in-memory connection, one round for each bit of the
 * code. In a round each end sends a commitment and then a reveal, and the computer checks the
 * device's reveal before sending its own. Ends that differ in a bit therefore stop in that round,
 * and the later bits are not exchanged. Each end passes its own key first and the other's second.
 */
#include "transfer/Handshake.hpp"
#include "transfer/HandshakeMessage.hpp"
#include "transfer/PairingRounds.hpp"
#include "transfer/testing/MemoryTransport.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tandrel::pairingRoundsTests {
namespace {

using testing::Bytes;
using testing::counting;
using testing::MemoryTransport;

const Bytes macKey = counting(32, 1);
const Bytes deviceKey = counting(32, 100);

TEST(PairingRoundsTest, MatchingBitsCompleteEveryRound) {
    for (const char* code : {"AAAAAA", "999999", "K7MP2Q"}) {
        const auto bits = *Handshake::bits(code);
        const auto deviceEnds = MemoryTransport::pair();
        auto device = deviceEnds.first;
        auto mac = deviceEnds.second;
        // Each end waits for the other's messages, so the two need separate threads.
        auto macSide = std::async(
            std::launch::async, [&] { PairingRounds::asComputer(bits, *mac, macKey, deviceKey); });
        EXPECT_NO_THROW(PairingRounds::asDevice(bits, *device, deviceKey, macKey)) << code;
        EXPECT_NO_THROW(macSide.get()) << code;
        // Six characters of five bits make 30 rounds, each with a commitment and a reveal from
        // both ends: 30 times 4 is 120.
        EXPECT_EQ(device->framesSent() + mac->framesSent(), 120u) << code;
    }
    // No bits, no rounds.
    const auto deviceEnds = MemoryTransport::pair();
    auto device = deviceEnds.first;
    auto mac = deviceEnds.second;
    PairingRounds::asComputer({}, *mac, macKey, deviceKey);
    PairingRounds::asDevice({}, *device, deviceKey, macKey);
    EXPECT_EQ(device->framesSent() + mac->framesSent(), 0u);
}

TEST(PairingRoundsTest, TheComputerChecksBeforeItReveals) {
    const auto macBits = *Handshake::bits("AAAAAA");
    const auto deviceBits = *Handshake::bits("AAAAAC");  // differs at position 1
    const auto deviceEnds = MemoryTransport::pair();
    auto device = deviceEnds.first;
    auto mac = deviceEnds.second;
    auto macSide = std::async(std::launch::async, [&] {
        try {
            PairingRounds::asComputer(macBits, *mac, macKey, deviceKey);
        } catch (const PairingDesk::Refusal& refusal) {
            // Without this the device would go on waiting for a reveal that is not coming.
            mac->close();
            return refusal.kind();
        }
        // Stands for rounds that ended without a refusal; any kind but wrongCode would do.
        return PairingDesk::Refusal::Kind::busy;
    });
    EXPECT_ANY_THROW(PairingRounds::asDevice(deviceBits, *device, deviceKey, macKey));
    EXPECT_EQ(macSide.get(), PairingDesk::Refusal::Kind::wrongCode);
    // Round 0 whole, then only the computer's commitment of round 1.
    EXPECT_EQ(mac->framesSent(), 3u);
}

TEST(PairingRoundsTest, ACommitmentIsBoundToBothKeysAndTheBit) {
    const Bytes nonce(32, 7);
    const auto base = Handshake::commitment(nonce, deviceKey, macKey, 1);
    // One input changes at a time: the bit, the order of the keys, the nonce.
    EXPECT_NE(Handshake::commitment(nonce, deviceKey, macKey, 0), base);
    EXPECT_NE(Handshake::commitment(nonce, macKey, deviceKey, 1), base);
    EXPECT_NE(Handshake::commitment(Bytes(32, 8), deviceKey, macKey, 1), base);
}

TEST(PairingRoundsTest, AMessageOutOfTurnIsMalformed) {
    const auto deviceEnds = MemoryTransport::pair();
    auto device = deviceEnds.first;
    auto mac = deviceEnds.second;
    HandshakeMessage early("reveal");
    early.reveal = Bytes(32, 1);
    // Queued before the computer starts, so one thread is enough.
    sendMessage(*device, early);
    try {
        PairingRounds::asComputer(*Handshake::bits("AAAAAA"), *mac, macKey, deviceKey);
        FAIL();
    } catch (const Frame::Error& error) {
        EXPECT_EQ(error, Frame::Error::malformed("expected commit, received reveal"));
    }
    // A commitment without its value is a mismatch, not a crash.
    const auto device2Ends = MemoryTransport::pair();
    auto device2 = device2Ends.first;
    auto mac2 = device2Ends.second;
    // The reveal is sent too, so that the computer gets as far as comparing it with the missing
    // value.
    sendMessage(*device2, HandshakeMessage("commit"));
    HandshakeMessage reveal("reveal");
    reveal.reveal = Bytes(32, 1);
    sendMessage(*device2, reveal);
    EXPECT_THROW(PairingRounds::asComputer(*Handshake::bits("AAAAAA"), *mac2, macKey, deviceKey),
                 PairingDesk::Refusal);
}

}  // namespace
}  // namespace tandrel::pairingRoundsTests
