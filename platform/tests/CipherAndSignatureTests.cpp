/*
 * Checks the authenticated cipher, the signatures and the key agreement against published test
 * vectors, then against altered and wrongly sized input. Vectors are kept as hex text and turned
 * into bytes for the calls, and results are turned back into hex for comparison. Refusals come in
 * two forms, and the tests hold the code to both: a CryptoError, whose kind the cipher tests
 * compare, or a plain false or empty answer for signatures and public keys that do not fit.
 */
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/crypto/X25519.hpp"
#include "platform/tests/CryptoTestSupport.hpp"

#include <gtest/gtest.h>

namespace tandrel::cipherAndSignatureTests {
namespace {

using testing::counting;
using testing::hexBytes;
using testing::hexOf;
using testing::textBytes;

// Runs the operation and answers the kind of the CryptoError it throws. An exception of another
// type is not caught here and fails the test through the framework. If nothing is thrown, the
// failure is recorded and libraryFailure returned merely to have a value; no test here expects
// that kind, so the comparison fails as well.
CryptoError::Kind failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const CryptoError& error) {
        return error.kind;
    }
    ADD_FAILURE() << "no CryptoError";
    return CryptoError::Kind::libraryFailure;
}

TEST(ChaChaPoly, RFC8439Section282Encryption) {
    const SymmetricKey key(counting(0x80, 32));
    const auto nonce = hexBytes("070000004041424344454647");
    const auto authenticating = hexBytes("50515253c0c1c2c3c4c5c6c7");
    const auto plaintext = textBytes(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would "
        "be it.");
    // The result is the ciphertext followed by the tag: 114 bytes of text and 16 of tag make 130,
    // and the last 32 hex digits below are the tag.
    const auto sealed = ChaChaPoly::seal(plaintext, key, nonce, authenticating);
    EXPECT_EQ(hexOf(sealed),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fa"
              "fb69da92728b1a71de0a"
              "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831"
              "d7bc3ff4def08e4b7a9d"
              "e576d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(ChaChaPoly::open(sealed, key, nonce, authenticating), plaintext);

    // In place, both ways.
    std::vector<std::uint8_t> buffer = plaintext;
    // The buffer has to grow before any span of it is taken, since resize() may move its storage
    // and leave earlier spans dangling.
    buffer.resize(plaintext.size() + ChaChaPoly::tagSize);
    // Input and output start at the same address, so this holds only while the cipher allows exact
    // overlap; the output span is longer by the tag.
    ChaChaPoly::seal(std::span(buffer).first(plaintext.size()), key, nonce, authenticating, buffer);
    EXPECT_EQ(buffer, sealed);
    // Opening writes only the text's 114 bytes, and the buffer keeps its full length, so the
    // comparison below takes just the front part.
    ChaChaPoly::open(buffer, key, nonce, authenticating, std::span(buffer).first(plaintext.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(
                  buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(plaintext.size())),
              plaintext);
}

TEST(ChaChaPoly, RFC8439AppendixA5Decryption) {
    const SymmetricKey key(
        hexBytes("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"));
    const auto nonce = hexBytes("000000000102030405060708");
    const auto authenticating = hexBytes("f33388860000000000004e91");
    const auto sealed = hexBytes(
        "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e38"
        "2d26b0bdb7b73c321b"
        "0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c8559797a0"
        "6ef4f0ef61c186324e"
        "2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee2"
        "82a1b0a06c523eaf45"
        "34d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd6315943"
        "4ecebb4e466dae5a10"
        "73a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb402"
        "2b02709b"
        "eead9d67890cbb22392336fea1851f38");
    // The curly quotes are spelled as their UTF-8 bytes. The escape before "work" ends by itself
    // because w is no hex digit; a letter from a to f there would be read as part of it.
    const auto expected = textBytes(
        "Internet-Drafts are draft documents valid for a maximum of six months and may be updated, "
        "replaced, or "
        "obsoleted by other documents at any time. It is inappropriate to use Internet-Drafts as "
        "reference material "
        "or to cite them other than as /\xe2\x80\x9cwork in progress./\xe2\x80\x9d");
    EXPECT_EQ(ChaChaPoly::open(sealed, key, nonce, authenticating), expected);
}

TEST(ChaChaPoly, EveryChangeFailsAuthentication) {
    const SymmetricKey key(counting(0x80, 32));
    const auto nonce = counting(0, 12);
    const auto authenticating = textBytes("header");
    const auto sealed = ChaChaPoly::seal(textBytes("a short message"), key, nonce, authenticating);
    // The message has 15 bytes and the tag 16, so 31 * 8 = 248 single-bit changes are tried, in
    // ciphertext and tag alike. Bit 13, for example, flips mask 1 << 5 in byte 1.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        auto changed = sealed;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(failureOf([&] { ChaChaPoly::open(changed, key, nonce, authenticating); }),
                  CryptoError::Kind::authenticationFailure)
            << bit;
    }
    // From here on the sealed bytes stay as they were and one other input differs at a time: the
    // header by the case of one letter, then the nonce, then the key.
    EXPECT_EQ(failureOf([&] { ChaChaPoly::open(sealed, key, nonce, textBytes("Header")); }),
              CryptoError::Kind::authenticationFailure);
    EXPECT_EQ(failureOf([&] { ChaChaPoly::open(sealed, key, counting(1, 12), authenticating); }),
              CryptoError::Kind::authenticationFailure);
    EXPECT_EQ(failureOf([&] {
                  ChaChaPoly::open(sealed, SymmetricKey(counting(0x81, 32)), nonce, authenticating);
              }),
              CryptoError::Kind::authenticationFailure);
}

TEST(ChaChaPoly, RefusesWrongSizes) {
    const SymmetricKey key(counting(0, 32));
    const auto nonce = counting(0, 12);
    // The 16-byte key is built inside the lambda, so a refusal counts whether it comes from the
    // key's constructor or from seal().
    EXPECT_EQ(failureOf([&] { ChaChaPoly::seal({}, SymmetricKey(counting(0, 16)), nonce, {}); }),
              CryptoError::Kind::invalidParameter);
    EXPECT_EQ(failureOf([&] { ChaChaPoly::seal({}, key, counting(0, 11), {}); }),
              CryptoError::Kind::invalidParameter);
    // 15 bytes are one too few to hold even a tag, so this is reported as a wrong parameter and
    // not as a failed authentication.
    EXPECT_EQ(failureOf([&] { ChaChaPoly::open(counting(0, 15), key, nonce, {}); }),
              CryptoError::Kind::invalidParameter);
    // An empty message seals to its tag alone.
    const auto sealed = ChaChaPoly::seal({}, key, nonce, {});
    EXPECT_EQ(sealed.size(), ChaChaPoly::tagSize);
    EXPECT_TRUE(ChaChaPoly::open(sealed, key, nonce, {}).empty());
    // Two random nonces could be equal in principle, but so rarely that the check does not make
    // the test unsteady.
    EXPECT_NE(ChaChaPoly::randomNonce(), ChaChaPoly::randomNonce());
}

TEST(Ed25519, RFC8032Section71) {
    // All fields are hex text; the messages are 0, 1 and 2 bytes long, so the empty message is
    // covered too.
    struct Case {
        const char* seed;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
         "cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d"
         "0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7609"
         "84dc6594a7c15e9716ed"
         "28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        const auto key = Ed25519::PrivateKey::fromSeed(hexBytes(c.seed));
        const auto message = hexBytes(c.message);
        EXPECT_EQ(hexOf(key.publicKey().rawRepresentation()), c.publicKey);
        // Signing with Ed25519 is deterministic: the same seed and message give the same 64 bytes,
        // which is why a fixed text can be compared. A signer that mixed in randomness would fail
        // here though its signatures verified.
        const auto signature = key.signature(message);
        EXPECT_EQ(hexOf(signature), c.signature);
        // The verifying key comes from the vector's own text and not from the private key, so
        // verification does not lean on the derivation checked above.
        const auto verifying =
            Ed25519::PublicKey::fromRawRepresentation(hexBytes(c.publicKey)).value();
        EXPECT_TRUE(verifying.isValidSignature(signature, message));
        auto changed = signature;
        // Byte 40 lies in the second half of the 64-byte signature, the scalar; the first 32 bytes
        // encode a point.
        changed[40] ^= 1;
        EXPECT_FALSE(verifying.isValidSignature(changed, message));
        // A signature one byte short is answered with false, not with an exception.
        EXPECT_FALSE(verifying.isValidSignature(std::span(signature).first(63), message));
        EXPECT_FALSE(verifying.isValidSignature(signature, textBytes("another message")));
    }
    // Wrong lengths are reported differently: a seed of 31 bytes throws, while a public key of 33
    // bytes gives an empty optional.
    EXPECT_THROW(Ed25519::PrivateKey::fromSeed(counting(0, 31)), CryptoError);
    EXPECT_FALSE(Ed25519::PublicKey::fromRawRepresentation(counting(0, 33)));
}

TEST(X25519, RFC7748Section61) {
    const auto alice = X25519::PrivateKey::fromRawRepresentation(
        hexBytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519::PrivateKey::fromRawRepresentation(
        hexBytes("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(hexOf(alice.publicKey().rawRepresentation()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hexOf(bob.publicKey().rawRepresentation()),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto shared = alice.sharedSecretFromKeyAgreement(bob.publicKey());
    EXPECT_EQ(hexOf(shared.bytes()),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(bob.sharedSecretFromKeyAgreement(alice.publicKey()), shared);

    // A low-order point would give the all-zero secret; it is refused.
    const auto zeroPoint =
        X25519::PublicKey::fromRawRepresentation(std::vector<std::uint8_t>(32, 0)).value();
    // The 32 zero bytes are accepted as a public key, as value() above requires; the refusal comes
    // only when a secret is to be derived from them.
    EXPECT_THROW(alice.sharedSecretFromKeyAgreement(zeroPoint), CryptoError);

    // A generated key has no published result to compare with, so only the agreement of both
    // directions is checked.
    const auto fresh = X25519::PrivateKey::generate();
    EXPECT_EQ(fresh.sharedSecretFromKeyAgreement(alice.publicKey()),
              alice.sharedSecretFromKeyAgreement(fresh.publicKey()));
}

}  // namespace
}  // namespace tandrel::cipherAndSignatureTests
