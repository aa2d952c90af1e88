/*
 * Pins the handshake's key derivation to fixed expected bytes, so both ends must keep computing
 * the same values. The chain starts with a transcript over the kind, both public keys and both
 * nonces. The transcript and the agreed X25519 key give the device secret, which alone gives the
 * device ID. Secret, agreed key and transcript together give the two direction keys and the two
 * proofs. Further tests cover byte comparison and how a typed code becomes the bits the pairing
 * rounds use.
 */
#include "platform/crypto/X25519.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/tests/TestBytes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel::handshakeKeyScheduleTests {
namespace {

using testing::Bytes;
using testing::counting;
using testing::fromHex;

// Fixed public values of one handshake; the expected values below were computed with
// an independent implementation (Python's hashlib and hmac) of the same schedule.
struct Values {
    // The four byte strings run from 1 to 32, 33 to 64, 65 to 96 and 97 to 128. No byte value is
    // shared between them, so an item put in the wrong place changes the transcript.
    std::string kind = "pair";
    Bytes clientKey = counting(32, 1);
    Bytes serverKey = counting(32, 33);
    Bytes clientNonce = counting(32, 65);
    Bytes serverNonce = counting(32, 97);

    // The order of the arguments is part of the result: client before server, keys before nonces.
    Handshake::Digest transcript() const {
        return Handshake::transcript(kind, clientKey, serverKey, clientNonce, serverNonce);
    }
};

Bytes bytesOf(const Handshake::Digest& digest) {
    return Bytes(digest.begin(), digest.end());
}

// A constant takes the place of a key agreement, so the schedule's expected bytes don't depend on
// X25519. That step has its own test below.
const SymmetricKey agreed(Bytes(32, 0xAA));

TEST(HandshakeKeyScheduleTest, AgreesOnTheRFC7748SharedSecret) {
    // Alice's private key and Bob's public key are enough, because Bob's side would reach the same
    // shared secret from the opposite halves.
    const auto alice = X25519::PrivateKey::fromRawRepresentation(
        fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519::PublicKey::fromRawRepresentation(
        fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    ASSERT_TRUE(bob);
    const SymmetricKey shared = alice.sharedSecretFromKeyAgreement(*bob);
    EXPECT_EQ(Bytes(shared.bytes().begin(), shared.bytes().end()),
              fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

TEST(HandshakeKeyScheduleTest, DerivesTheScheduleFromItsLabels) {
    const Values values;
    const auto transcript = values.transcript();
    EXPECT_EQ(bytesOf(transcript),
              fromHex("2959d8e8477e6c93ea43e07768bdb5d87c0e29c225c648aa01aa668474f54fb7"));

    // Each step feeds the next, so a wrong transcript makes nearly every later expectation fail
    // too. Look at the first failure when this test breaks.
    const SecureBytes secret = Handshake::deviceSecret(agreed, transcript);
    EXPECT_EQ(Bytes(secret.span().begin(), secret.span().end()),
              fromHex("2150b44db8af3ba139cf7158775a771254772330cb60a00897554d40797503ca"));
    EXPECT_EQ(Handshake::deviceID(secret.span()), "c925e7e3b23945f701623ad13df5dbda");

    const Handshake::SessionKeys keys(secret.span(), agreed, transcript);
    EXPECT_EQ(Bytes(keys.clientToServer.bytes().begin(), keys.clientToServer.bytes().end()),
              fromHex("71433416992fc2321952211e692be2a093af6acbe488fee121eb58bcc1f760f8"));
    EXPECT_EQ(Bytes(keys.serverToClient.bytes().begin(), keys.serverToClient.bytes().end()),
              fromHex("e3af29cdd1daa629ea734e84e6becfe0af95d2f9c2b253f3e350d6d8b77b42b5"));
    EXPECT_EQ(bytesOf(keys.clientProof),
              fromHex("fa19a05204ae7432ff51c45de3e089f480f95cbd520d4fa12f814365372de703"));
    EXPECT_EQ(bytesOf(keys.serverProof),
              fromHex("a266a334d2185697885bc5039f2c36e09216f293febad6ec9111154d0963a3ae"));

    // The commitment takes neither the transcript nor the device secret. It is computed from 32
    // bytes, both public keys and a final value, here 1, so the chain above does not cover it.
    EXPECT_EQ(
        bytesOf(Handshake::commitment(Bytes(32, 0x55), values.clientKey, values.serverKey, 1)),
        fromHex("4e954dc7bb017f23b5b3c32b910fc5c901a4f681d8368423ae3b29c157a2e9d7"));
}

TEST(HandshakeKeyScheduleTest, EveryItemChangesTheTranscriptAndAllThatFollows) {
    const Values base;
    Values emptyKind;
    emptyKind.kind = "";
    // An empty kind still contributes its four length bytes.
    EXPECT_EQ(bytesOf(emptyKind.transcript()),
              fromHex("bfbcc928f6674526e6d433aa98c51cdf4b23850d6fc0c9ce22098312d7b22ce8"));

    // Works on a copy, so `base` keeps its values. Changing a single bit of the last byte also
    // shows that the whole item is read, down to its end.
    const auto flip = [](Bytes bytes) {
        bytes.back() ^= 1;
        return bytes;
    };
    std::vector<Values> changed(6, base);
    changed[0].kind = "connect";
    changed[1].clientKey = flip(base.clientKey);
    changed[2].serverKey = flip(base.serverKey);
    changed[3].clientNonce = flip(base.clientNonce);
    changed[4].serverNonce = flip(base.serverNonce);
    // Swapping the two keys is a change too: the items are bound to their places.
    std::swap(changed[5].clientKey, changed[5].serverKey);

    // The secret and the agreed key stay fixed through the loop, so a difference in the keys or
    // proofs can only come from the transcript.
    const auto baseTranscript = base.transcript();
    const Bytes secret(32, 7);
    const Handshake::SessionKeys baseKeys(secret, agreed, baseTranscript);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const auto transcript = changed[i].transcript();
        EXPECT_NE(transcript, baseTranscript) << i;
        const Handshake::SessionKeys keys(secret, agreed, transcript);
        EXPECT_FALSE(keys.clientToServer == baseKeys.clientToServer) << i;
        EXPECT_FALSE(keys.serverToClient == baseKeys.serverToClient) << i;
        EXPECT_NE(keys.clientProof, baseKeys.clientProof) << i;
        EXPECT_NE(keys.serverProof, baseKeys.serverProof) << i;
    }
    // Another secret or another agreement changes the keys as well.
    const Handshake::SessionKeys otherSecret(Bytes(32, 8), agreed, baseTranscript);
    EXPECT_NE(otherSecret.clientProof, baseKeys.clientProof);
    const Handshake::SessionKeys otherAgreement(secret, SymmetricKey(Bytes(32, 0xAB)),
                                                baseTranscript);
    EXPECT_NE(otherAgreement.serverProof, baseKeys.serverProof);
    // The two directions of one session have separate keys although they are derived from the same
    // three inputs.
    EXPECT_FALSE(baseKeys.clientToServer == baseKeys.serverToClient);
}

TEST(HandshakeKeyScheduleTest, NamesDevicesInLowerCaseHex) {
    for (int i = 0; i < 20; ++i) {
        // An ID has 32 hex digits, which is 16 bytes. Random nonces serve as secrets here, so the
        // format is checked over varied input.
        const auto id = Handshake::deviceID(Handshake::newNonce());
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
    EXPECT_EQ(Handshake::newNonce().size(), 32u);
    EXPECT_NE(Handshake::newNonce(), Handshake::newNonce());
}

TEST(HandshakeKeyScheduleTest, MatchesOnlyEqualBytes) {
    Bytes last = counting(32);
    // The only difference is the top bit of the last byte, which a comparison that stopped early
    // or masked bytes would miss.
    last.back() ^= 0x80;
    struct Case {
        Bytes a;
        Bytes b;
        bool equal;
    };
    // Two empty inputs count as equal. The 31 bytes are a prefix of the 32, so a comparison over
    // the shorter length alone would wrongly accept that pair.
    const Case cases[] = {
        {{}, {}, true},
        {counting(31), counting(32), false},
        {counting(32), last, false},
        {counting(32), counting(32), true},
        {counting(32, 1), counting(32), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Handshake::matches(c.a, c.b), c.equal);
    EXPECT_TRUE(Handshake::matches(std::string_view("abc"), std::string_view("abc")));
    EXPECT_FALSE(Handshake::matches(std::string_view("abc"), std::string_view("ABC")));
}

TEST(HandshakeKeyScheduleTest, TurnsCodesIntoThirtyBits) {
    struct Case {
        std::string code;
        std::optional<std::uint32_t> value;
    };
    // A code is a six-digit number in base 31, first character most significant, with A as 0.
    // BAAAAA is 31^5 = 28,629,151, and 999999 is 31^6 - 1 = 887,503,680, which still fits below
    // 2^30. ABCDEF is 31^4 + 2*31^3 + 3*31^2 + 4*31 + 5 = 986,115. Case, spaces and hyphens don't
    // matter, while a missing character or a 0 gives no value.
    const Case cases[] = {
        {"AAAAAA", 0},          {"AAAAAB", 1},           {"AAAAAC", 2},
        {"BAAAAA", 28'629'151}, {"999999", 887'503'680}, {"ABCDEF", 986'115},
        {"aaaa ab", 1},         {"AAAAA", std::nullopt}, {"AAAAA0", std::nullopt},
        {"AAA-AAB", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Handshake::value(c.code), c.value) << c.code;
        const auto bits = Handshake::bits(c.code);
        // Both must agree on whether the code is valid before either optional is read below.
        ASSERT_EQ(bits.has_value(), c.value.has_value()) << c.code;
        if (!bits) continue;
        ASSERT_EQ(bits->size(), 30u);
        std::uint32_t rebuilt = 0;
        for (std::size_t i = 0; i < bits->size(); ++i) {
            ASSERT_LE((*bits)[i], 1) << c.code;
            // Bit i of the number is element i, so the least significant bit comes first. AAAAAC
            // has the value 2 and therefore sets element 1, not element 0.
            rebuilt |= static_cast<std::uint32_t>((*bits)[i]) << i;
        }
        EXPECT_EQ(rebuilt, *c.value) << c.code;
    }
    EXPECT_EQ((*Handshake::bits("AAAAAB"))[0], 1);
    EXPECT_EQ((*Handshake::bits("AAAAAC"))[1], 1);
}

}  // namespace
}  // namespace tandrel::handshakeKeyScheduleTests
