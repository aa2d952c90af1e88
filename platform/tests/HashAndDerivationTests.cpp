/*
 * Checks SHA-256, HMAC, HKDF and PBKDF2 against published example values, compared as hex, and
 * then the edges of their input ranges. Several tests also repeat calls with other keys, salts or
 * piece sizes, to show that a result depends on its own inputs and not on an earlier call. Lengths
 * or round counts that cannot be served must throw CryptoError.
 */
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HKDFSHA256.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/crypto/PBKDF2.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tandrel::hashAndDerivationTests {
namespace {

using testing::counting;
using testing::hexBytes;
using testing::hexOf;
using testing::repeated;
using testing::textBytes;

TEST(SHA256, FIPS180Examples) {
    EXPECT_EQ(hexOf(SHA256::hash({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf(SHA256::hash(textBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in one 64-byte block for the padding byte and the 8-byte length
    // (56 + 1 + 8 = 65), so the padding spills into a second block.
    const auto twoBlocks = textBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(hexOf(SHA256::hash(twoBlocks)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const auto million = repeated('a', 1000000);
    EXPECT_EQ(hexOf(SHA256::hash(million)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    // Fed in uneven pieces, the digest is the same.
    SHA256 pieces;
    const std::span<const std::uint8_t> all(million);
    // One byte leaves a block partly filled. The next 4095 must complete it and end on a block
    // boundary, 4096 = 64 * 64. The remaining 995904 bytes are 15561 whole blocks.
    pieces.update(all.first(1));
    pieces.update(all.subspan(1, 4095));
    pieces.update(all.subspan(4096));
    EXPECT_EQ(pieces.finalize(), SHA256::hash(million));
}

TEST(HMACSHA256, RFC4231TestCases) {
    struct Case {
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> data;
        std::string expected;  // a prefix where the RFC truncates the code
    };
    const std::vector<Case> cases = {
        {repeated(0x0b, 20), textBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {textBytes("Jefe"), textBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {counting(0x01, 25), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeated(0x0c, 20), textBytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {repeated(0xaa, 131), textBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeated(0xaa, 131),
         textBytes("This is a test using a larger than block-size key and a larger than block-size "
                   "data. The key "
                   "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto code = hexOf(HMACSHA256::authenticationCode(cases[i].data, cases[i].key));
        // Only as many digits as the case lists are compared: 32 digits, or 16 bytes, for the
        // truncated fifth case and all 64 for the others.
        EXPECT_EQ(code.substr(0, cases[i].expected.size()), cases[i].expected)
            << "test case " << i + 1;
    }
}

TEST(HMACSHA256, KeysDoNotLeakBetweenCallsOrThreads) {
    const auto message = textBytes("Hi There");
    const auto expected = HMACSHA256::authenticationCode(message, repeated(0x0b, 20));
    std::vector<std::thread> threads;
    std::vector<bool> agreed(4, false);
    for (std::size_t t = 0; t < agreed.size(); ++t) {
        // The index is copied because the loop changes it while the thread runs. Everything else
        // is borrowed, so it must outlive the joins below.
        threads.emplace_back([&, t] {
            bool all = true;
            for (int i = 0; i < 200; ++i) {
                // The result is not needed. The call puts a different key between two uses of the
                // expected one, so anything kept from it would show in the next code.
                HMACSHA256::authenticationCode(message, textBytes("another key"));
                all =
                    all && HMACSHA256::authenticationCode(message, repeated(0x0b, 20)) == expected;
            }
            agreed[t] = all;
        });
    }
    // The results may only be read once the threads have ended, and destroying a std::thread that
    // is still joinable terminates the program.
    for (auto& thread : threads)
        thread.join();
    for (bool ok : agreed)
        EXPECT_TRUE(ok);
    // This thread last used the 0x0b key. An empty span has a null pointer, which must count as an
    // empty key and not as a wish to keep the previous one.
    EXPECT_NE(HMACSHA256::authenticationCode(message, std::span<const std::uint8_t>()), expected);
}

TEST(HKDFSHA256, RFC5869AppendixA) {
    // The arguments are key material, salt, info and length. 42 bytes take one full 32-byte block
    // and 10 bytes of a second, so this covers cutting the last block.
    EXPECT_EQ(
        hexOf(HKDFSHA256::deriveKey(repeated(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42)
                  .bytes()),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // 82 = 2 * 32 + 18 needs three blocks, so each later block must be chained to the one before.
    EXPECT_EQ(
        hexOf(HKDFSHA256::deriveKey(counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82)
                  .bytes()),
        "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
        "590e09da3"
        "275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
    // A.3 follows a derivation with a salt and info on the same thread: neither may linger.
    EXPECT_EQ(
        hexOf(HKDFSHA256::deriveKey(repeated(0x0b, 22), {}, {}, 42).bytes()),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(HKDFSHA256, RefusesImpossibleLengths) {
    EXPECT_THROW(HKDFSHA256::deriveKey(repeated(1, 32), {}, {}, 0), CryptoError);
    // HKDF numbers its blocks with a single byte from 1 to 255, so 255 * 32 = 8160 bytes is the
    // most it can give. 8161 must throw, and exactly 8160 must still work.
    EXPECT_THROW(HKDFSHA256::deriveKey(repeated(1, 32), {}, {}, 255 * 32 + 1), CryptoError);
    EXPECT_EQ(HKDFSHA256::deriveKey(repeated(1, 32), {}, {}, 255 * 32).byteCount(), 255u * 32);
}

TEST(PBKDF2, RFC7914Section11) {
    // 64 bytes are two 32-byte blocks, each derived from the salt and its own block number, so a
    // wrong number in the second shows in the last 64 digits.
    EXPECT_EQ(
        hexOf(PBKDF2::deriveHMACSHA256(textBytes("passwd"), textBytes("salt"), 1, 64).bytes()),
        "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d"
        "77ef317c71"
        "b845b1e30bd509112041d3a19783");
    EXPECT_EQ(
        hexOf(
            PBKDF2::deriveHMACSHA256(textBytes("Password"), textBytes("NaCl"), 80000, 64).bytes()),
        "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51"
        "c9b3176a27"
        "2bdebba1d078478f62b397f33c8d");
}

TEST(PBKDF2, TakesEmptyInputsAndRefusesZeroRounds) {
    const auto empty = PBKDF2::deriveHMACSHA256({}, {}, 1, 32);
    EXPECT_EQ(empty.byteCount(), 32u);
    // The password and round count are the same as above, so only the salt can make the keys
    // differ.
    EXPECT_NE(empty, PBKDF2::deriveHMACSHA256({}, textBytes("s"), 1, 32));
    EXPECT_THROW(PBKDF2::deriveHMACSHA256(textBytes("p"), textBytes("s"), 0, 32), CryptoError);
}

}  // namespace
}  // namespace tandrel::hashAndDerivationTests
