/*
 * Exercises BlobCipher, its errors and BlobType, and pins down the stored byte layout. Most tests
 * share the cipher made from counting keys, compare sealed bytes or sizes, and collect expected
 * failures through cipherError. The fixed-nonce mode refuses to seal, so its blobs are built by
 * hand with fixedNonceBlob. Those hand-made blobs repeat the key derivation, the associated data
 * and the order of parts, and must change together with the format.
 */
#include "core/util/JSONCoding.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/BlobCompression.hpp"
#include "crypto/CryptoInfo.hpp"
#include "crypto/tests/CryptoTestSupport.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/HKDFSHA256.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/random/SecureRandom.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace tandrel::blobCipherTests {
namespace {

using testing::counting;
using testing::textBytes;
using Sealing = BlobCipher::Sealing;

// Predictable keys: the master is 32 bytes counting up from the first argument, the repository ID
// 32 bytes counting up from the second. Tests change one of the two to get a stranger's keys, as
// in keysFor(1) or keysFor(0, 0x21).
RepositoryKeys keysFor(std::uint8_t masterFirst, std::uint8_t idFirst = 0x20) {
    return RepositoryKeys(SymmetricKey(counting(masterFirst, 32)),
                          RepositoryID::fromBytes(counting(idFirst, 32)).value());
}

// Built on first use and then shared by the tests of this process; being const, it cannot be
// altered by one test for the next.
const BlobCipher& cipher() {
    static const BlobCipher value(keysFor(0), Sealing::nonceFromStoredBytes);
    return value;
}

// Returns the error so that a test can compare its kind and ID. If nothing is thrown, the value
// returned at the end is a mere filler that could equal an expected metadataTruncated, so it is
// ADD_FAILURE that fails the test. Exceptions of other types pass through to the test framework.
BlobCipherError cipherError(const std::function<void()>& operation) {
    try {
        operation();
        ADD_FAILURE() << "no BlobCipherError";
    } catch (const BlobCipherError& error) {
        return error;
    }
    return BlobCipherError::metadataTruncated();
}

// What a blob holds before encryption: the content in its compression wrapping. Tests that seal by
// hand need it, because open unwraps the body after decrypting it.
std::vector<std::uint8_t> storedBody(std::span<const std::uint8_t> plaintext) {
    return BlobCompression::wrap(plaintext);
}

// Seals `body` under the key of `id` with a zero nonce, as the first format version
// wrote blobs.
std::vector<std::uint8_t> fixedNonceBlob(const RepositoryKeys& keys,
                                         std::span<const std::uint8_t> body, const BlobID& id,
                                         BlobType type) {
    // The key belongs to this one blob, as its ID enters the derivation from the object root.
    const auto key = HKDFSHA256::deriveKey(keys.objectRoot(), id.bytes(),
                                           CryptoInfo::bytes(CryptoInfo::blob), 32);
    // The associated data is the 32 ID bytes followed by the type's raw byte, 33 in all. Leaving
    // out either would let a blob open under another ID or type.
    std::vector<std::uint8_t> authenticating(id.bytes().begin(), id.bytes().end());
    authenticating.push_back(static_cast<std::uint8_t>(type));
    return ChaChaPoly::seal(body, key, std::vector<std::uint8_t>(12, 0), authenticating);
}

// The name depends on the content and on the dedup key. The last check changes only the repository
// ID, which is enough to give the same content another name.
TEST(BlobCipher, IdentityIsTheDedupKeyedHash) {
    const auto& keys = cipher().keys();
    EXPECT_EQ(cipher().identity({}).bytes(), HMACSHA256::authenticationCode({}, keys.dedup()));
    EXPECT_EQ(cipher().identity(textBytes("chunk")), cipher().identity(textBytes("chunk")));
    EXPECT_NE(cipher().identity(textBytes("chunk")), cipher().identity(textBytes("chunk!")));
    const BlobCipher elsewhere(keysFor(0, 0x21), Sealing::nonceFromStoredBytes);
    EXPECT_NE(elsewhere.identity(textBytes("chunk")), cipher().identity(textBytes("chunk")));
}

TEST(BlobCipher, SealsDeterministicallyAndOpensEverySizeAndType) {
    std::vector<std::uint8_t> text;
    while (text.size() < 300000) {
        const auto line = textBytes("a line of text that repeats, as text in files does. ");
        text.insert(text.end(), line.begin(), line.end());
    }
    // The random bytes must stay last, since plaintexts.back() serves below as the incompressible
    // case.
    const std::vector<std::vector<std::uint8_t>> plaintexts = {
        {},
        counting(0, 1),
        std::vector<std::uint8_t>(1023, 0),
        std::vector<std::uint8_t>(1024, 0),
        text,
        SecureRandom::bytes(1 << 20),
    };
    for (const auto& plaintext : plaintexts) {
        const BlobID id = cipher().identity(plaintext);
        for (const BlobType type : allBlobTypes) {
            const auto sealed = cipher().seal(plaintext, id, type);
            // Sealing twice must give equal bytes, which a random nonce would break; the nonce has
            // to follow from the input.
            EXPECT_EQ(cipher().seal(plaintext, id, type), sealed) << plaintext.size();
            EXPECT_EQ(cipher().open(sealed, id, type), plaintext) << plaintext.size();
        }
    }
    // Text is compressed before it is sealed; incompressible content grows by exactly
    // the header and the overhead.
    EXPECT_LT(cipher().seal(text, cipher().identity(text), BlobType::data).size(), text.size() / 2);
    const auto& random = plaintexts.back();
    // 9 bytes of compression header, then 12 of nonce and 16 of tag: 1048576 bytes become 1048613.
    EXPECT_EQ(cipher().seal(random, cipher().identity(random), BlobType::data).size(),
              random.size() + 9 + 28);
}

TEST(BlobCipher, SealingIntoAKeptBufferAppendsTheSameBytes) {
    const std::vector<std::vector<std::uint8_t>> plaintexts = {
        {}, std::vector<std::uint8_t>(4096, 'a'), SecureRandom::bytes(70000), textBytes("short")};
    // Stands for data already in the buffer, which the appending overload must leave alone.
    const std::vector<std::uint8_t> prefix = counting(1, 5);
    std::vector<std::uint8_t> buffer = prefix;
    std::vector<std::uint8_t> expected = prefix;
    // One buffer for them all, so leftovers of a larger blob would show in a smaller.
    for (const auto& plaintext : plaintexts) {
        const BlobID id = cipher().identity(plaintext);
        const auto sealed = cipher().seal(plaintext, id, BlobType::tree);
        // The result is the length of the part just added, not of the whole buffer, which already
        // holds the prefix and the earlier blobs.
        EXPECT_EQ(cipher().seal(plaintext, id, BlobType::tree, buffer), sealed.size());
        expected.insert(expected.end(), sealed.begin(), sealed.end());
        EXPECT_EQ(buffer, expected) << plaintext.size();
    }

    // A refusal leaves the buffer as it was.
    const BlobCipher firstVersion(cipher().keys(), Sealing::fixedNonce);
    const BlobID id = cipher().identity({});
    EXPECT_EQ(cipherError([&] { firstVersion.seal({}, id, BlobType::data, buffer); }),
              BlobCipherError::sealingModeReadOnly(id));
    EXPECT_EQ(buffer, expected);
}

// Room made without zeroing holds whatever was there before: sealing must write every
// byte it keeps, and nothing past the room the bound promises.
TEST(BlobCipher, SealingIntoRoomOfLeftoverBytesWritesTheSameBytes) {
    const std::vector<std::vector<std::uint8_t>> plaintexts = {{},
                                                               std::vector<std::uint8_t>(4096, 'a'),
                                                               SecureRandom::bytes(70000),
                                                               SecureRandom::bytes(300000),
                                                               textBytes("short")};
    for (const auto& plaintext : plaintexts) {
        const BlobID id = cipher().identity(plaintext);
        const auto sealed = cipher().seal(plaintext, id, BlobType::data);
        const std::size_t most = BlobCipher::mostSealedBytes(plaintext.size());
        // The bound may exceed the real size: 4096 equal letters compress well and leave room
        // unused.
        EXPECT_GE(most, sealed.size()) << plaintext.size();
        // Eight guard bytes lie beyond the span handed over. The same filler covers the room
        // itself, so a byte that sealInto forgot to write would differ from the reference seal.
        std::vector<std::uint8_t> room(most + 8, 0xA5);
        const std::size_t written =
            cipher().sealInto(plaintext, id, BlobType::data, std::span(room).first(most));
        ASSERT_EQ(written, sealed.size()) << plaintext.size();
        EXPECT_TRUE(std::equal(sealed.begin(), sealed.end(), room.begin())) << plaintext.size();
        EXPECT_EQ(std::vector<std::uint8_t>(room.end() - 8, room.end()),
                  std::vector<std::uint8_t>(8, 0xA5));
    }
    // Incompressible bytes take the whole bound.
    const auto random = SecureRandom::bytes(70000);
    // With 9 + 28 bytes added, 70000 random bytes give 70037, so the bound has no slack to spare
    // here.
    EXPECT_EQ(cipher().seal(random, cipher().identity(random), BlobType::data).size(),
              BlobCipher::mostSealedBytes(random.size()));

    // A refusal writes nothing.
    const BlobCipher firstVersion(cipher().keys(), Sealing::fixedNonce);
    const BlobID id = cipher().identity({});
    std::vector<std::uint8_t> room(BlobCipher::mostSealedBytes(0), 0xA5);
    EXPECT_EQ(cipherError([&] { firstVersion.sealInto({}, id, BlobType::data, room); }),
              BlobCipherError::sealingModeReadOnly(id));
    EXPECT_EQ(room, std::vector<std::uint8_t>(BlobCipher::mostSealedBytes(0), 0xA5));
}

TEST(BlobCipher, WrongTypeIDKeysOrModeFailAuthentication) {
    const auto plaintext = textBytes("the content of a file");
    const BlobID id = cipher().identity(plaintext);
    const auto sealed = cipher().seal(plaintext, id, BlobType::data);
    // The error names the ID the caller asked for. That is why this one value fits several cases
    // below, while opening under the other ID expects that ID instead.
    const auto failed = BlobCipherError::authenticationFailed(id);
    EXPECT_EQ(cipherError([&] { cipher().open(sealed, id, BlobType::tree); }), failed);
    EXPECT_EQ(cipherError([&] { cipher().open(sealed, id, BlobType::meta); }), failed);
    const BlobID other = cipher().identity(textBytes("other"));
    EXPECT_EQ(cipherError([&] { cipher().open(sealed, other, BlobType::data); }),
              BlobCipherError::authenticationFailed(other));
    const BlobCipher elsewhere(keysFor(1), Sealing::nonceFromStoredBytes);
    EXPECT_EQ(cipherError([&] { elsewhere.open(sealed, id, BlobType::data); }), failed);

    // A blob of one mode does not open in the other.
    const BlobCipher firstVersion(cipher().keys(), Sealing::fixedNonce);
    // The fixed-nonce mode takes the 12 stored nonce bytes for ciphertext and decrypts with a zero
    // nonce, so the tag cannot match.
    EXPECT_EQ(cipherError([&] { firstVersion.open(sealed, id, BlobType::data); }), failed);
    const auto fixed = fixedNonceBlob(cipher().keys(), storedBody(plaintext), id, BlobType::data);
    EXPECT_EQ(firstVersion.open(fixed, id, BlobType::data), plaintext);
    // The reverse confusion: the first 12 bytes of ciphertext are taken for a nonce.
    EXPECT_EQ(cipherError([&] { cipher().open(fixed, id, BlobType::data); }), failed);
}

// Covers nonce, body and tag alike, as the loop runs over each bit of the sealed blob. Bit 13, for
// instance, is byte 1 with mask 0x20. A part left out of authentication would show as a bit whose
// change goes unnoticed.
TEST(BlobCipher, AnyFlippedBitFails) {
    const auto plaintext = counting(7, 100);
    const BlobID id = cipher().identity(plaintext);
    const auto sealed = cipher().seal(plaintext, id, BlobType::tree);
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        auto changed = sealed;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(cipherError([&] { cipher().open(changed, id, BlobType::tree); }),
                  BlobCipherError::authenticationFailed(id))
            << bit;
    }
}

TEST(BlobCipher, SizeLimitsOfEachMode) {
    const BlobID id = cipher().identity({});
    const BlobCipher firstVersion(cipher().keys(), Sealing::fixedNonce);
    struct Case {
        const BlobCipher* cipher;
        std::size_t size;
        BlobCipherError::Kind expected;
    };
    // Below the overhead of its mode a blob is truncated; from there on it is long enough to try
    // and fails on its tag. So 27 and 28 bytes differ in the stored-nonce mode, 15 and 16 in the
    // fixed one. The sizes 36 and 24 are one byte short of the smallest genuine blobs.
    const Case cases[] = {
        {&cipher(), 0, BlobCipherError::Kind::truncated},
        {&cipher(), 27, BlobCipherError::Kind::truncated},
        {&cipher(), 28, BlobCipherError::Kind::authenticationFailed},
        {&cipher(), 36, BlobCipherError::Kind::authenticationFailed},
        {&firstVersion, 15, BlobCipherError::Kind::truncated},
        {&firstVersion, 16, BlobCipherError::Kind::authenticationFailed},
        {&firstVersion, 24, BlobCipherError::Kind::authenticationFailed},
    };
    for (const Case& c : cases) {
        const auto error = cipherError(
            [&] { c.cipher->open(std::vector<std::uint8_t>(c.size, 0), id, BlobType::data); });
        EXPECT_EQ(error.kind, c.expected) << c.size;
        // A truncated blob names its ID too, not just one that fails authentication.
        EXPECT_EQ(error.id, id);
    }
    // The smallest blobs that open hold the empty plaintext: 9 bytes of body plus overhead.
    EXPECT_EQ(cipher().seal({}, id, BlobType::data).size(), 37u);
    // 9 + 16 bytes, 12 fewer than the blob above, because the fixed nonce is not stored.
    EXPECT_EQ(fixedNonceBlob(cipher().keys(), storedBody({}), id, BlobType::data).size(), 25u);
    EXPECT_TRUE(firstVersion
                    .open(fixedNonceBlob(cipher().keys(), storedBody({}), id, BlobType::data), id,
                          BlobType::data)
                    .empty());
    EXPECT_EQ(BlobCipher::overhead(Sealing::fixedNonce), 16u);
    EXPECT_EQ(BlobCipher::overhead(Sealing::nonceFromStoredBytes), 28u);
}

TEST(BlobCipher, AuthenticBytesOfAnotherPlaintextFail) {
    // Sealed correctly under the key, nonce and associated data of `claimed`, but holding
    // other content: only the final identity check can tell.
    const auto plaintext = textBytes("what is really inside");
    const BlobID claimed = cipher().identity(textBytes("what the index promised"));
    const auto body = storedBody(plaintext);
    const auto key = HKDFSHA256::deriveKey(cipher().keys().objectRoot(), claimed.bytes(),
                                           CryptoInfo::bytes(CryptoInfo::blob), 32);
    // The opener takes the nonce from the blob itself, so an arbitrary one still decrypts.
    const auto nonce = std::vector<std::uint8_t>(12, 7);
    std::vector<std::uint8_t> authenticating(claimed.bytes().begin(), claimed.bytes().end());
    authenticating.push_back(static_cast<std::uint8_t>(BlobType::data));
    // Stored order: the nonce first, then the ciphertext, which already ends in its tag.
    auto sealed = nonce;
    const auto ciphertext = ChaChaPoly::seal(body, key, nonce, authenticating);
    sealed.insert(sealed.end(), ciphertext.begin(), ciphertext.end());
    EXPECT_EQ(cipherError([&] { cipher().open(sealed, claimed, BlobType::data); }),
              BlobCipherError::authenticationFailed(claimed));
    // A body that authenticates but does not unwrap fails the same way.
    auto badBody = body;
    badBody[0] = 7;  // no such compression method
    const auto sealedBadBody = ChaChaPoly::seal(badBody, key, nonce, authenticating);
    // Starts again from the nonce alone, or the second ciphertext would be appended to the first
    // blob.
    sealed = nonce;
    sealed.insert(sealed.end(), sealedBadBody.begin(), sealedBadBody.end());
    EXPECT_EQ(cipherError([&] { cipher().open(sealed, claimed, BlobType::data); }),
              BlobCipherError::authenticationFailed(claimed));
}

TEST(BlobCipher, RefusesWhatCouldNeverBeOpenedOrWouldReuseANonce) {
    // Address space only: the refusal comes before a byte is read.
    const std::size_t tooLarge = 268435457;
    // Reserves addresses without committing memory, where a vector of 2^28 + 1 bytes would need
    // all of it.
    void* region =
        mmap(nullptr, tooLarge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Must stop the test here, as a failed mapping would otherwise be used as the address of the
    // span.
    ASSERT_NE(region, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(region), tooLarge);
    const BlobID id = cipher().identity({});
    EXPECT_EQ(cipherError([&] { cipher().seal(huge, id, BlobType::data); }),
              BlobCipherError::plaintextTooLarge(id));
    munmap(region, tooLarge);

    const BlobCipher firstVersion(cipher().keys(), Sealing::fixedNonce);
    // Even an empty plaintext is refused, so the reason is the mode and not the size.
    EXPECT_EQ(cipherError([&] { firstVersion.seal({}, id, BlobType::data); }),
              BlobCipherError::sealingModeReadOnly(id));
}

TEST(BlobCipher, MetadataUnits) {
    const auto plaintext = textBytes("{\"pack\":\"directory\"}");
    const auto first = cipher().sealMetadata(plaintext);
    const auto second = cipher().sealMetadata(plaintext);
    // Unlike seal, sealMetadata gives other bytes each time, so equal metadata cannot be
    // recognised by comparing sealed units.
    EXPECT_NE(first, second);
    EXPECT_EQ(cipher().openMetadata(first), plaintext);
    EXPECT_EQ(cipher().openMetadata(second), plaintext);
    // 20 bytes of JSON become 48. The growth is the nonce and tag alone, without the 9-byte header
    // of a blob, so metadata is not put in the compression wrapping.
    EXPECT_EQ(first.size(), plaintext.size() + 28);
    const auto empty = cipher().sealMetadata({});
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_TRUE(cipher().openMetadata(empty).empty());

    // One byte less than an empty unit, which is the smallest that can open.
    EXPECT_EQ(cipherError([&] { cipher().openMetadata(counting(0, 27)); }),
              BlobCipherError::metadataTruncated());
    const BlobCipher elsewhere(keysFor(1), Sealing::nonceFromStoredBytes);
    EXPECT_EQ(cipherError([&] { elsewhere.openMetadata(first); }),
              BlobCipherError::metadataAuthenticationFailed());
    for (std::size_t i = 0; i < first.size(); ++i) {
        auto changed = first;
        // One changed bit in each byte reaches the nonce, the ciphertext and the tag in turn.
        changed[i] ^= 0x10;
        EXPECT_EQ(cipherError([&] { cipher().openMetadata(changed); }),
                  BlobCipherError::metadataAuthenticationFailed())
            << i;
    }
}

// Each thread works on its own copy of the cipher, so the test would expose mutable state that
// copies still share. The expected blobs are made on the main thread before the others start; from
// then on they are only read.
TEST(BlobCipher, CopiesSealAndOpenFromManyThreadsAtOnce) {
    std::vector<std::vector<std::uint8_t>> plaintexts;
    for (std::uint8_t i = 0; i < 8; ++i)
        plaintexts.push_back(counting(i, 5000 + i));
    std::vector<std::vector<std::uint8_t>> expected;
    for (const auto& plaintext : plaintexts) {
        expected.push_back(cipher().seal(plaintext, cipher().identity(plaintext), BlobType::data));
    }
    // One counter per thread, so no lock is needed. The counters are read after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs;
        // plaintexts, expected and mismatches are captured by reference and outlive the threads,
        // which are joined below.
        threads.emplace_back([&, t, copy = cipher()] {
            for (int round = 0; round < 50; ++round) {
                // Shifts the starting point by thread so that they tend to work on different blobs
                // at once: thread 3 in round 6 takes blob 9 % 8 = 1.
                const std::size_t i = (t + static_cast<std::size_t>(round)) % plaintexts.size();
                const BlobID id = copy.identity(plaintexts[i]);
                const auto sealed = copy.seal(plaintexts[i], id, BlobType::data);
                if (sealed != expected[i] || copy.open(sealed, id, BlobType::data) != plaintexts[i])
                    ++mismatches[t];
                // Compares the round trip only, since sealed metadata has no fixed bytes to
                // expect.
                if (copy.openMetadata(copy.sealMetadata(plaintexts[i])) != plaintexts[i])
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const int count : mismatches)
        EXPECT_EQ(count, 0);
}

// Pack names use no key, unlike blob names, so a pack can be checked against its name without the
// repository's keys. The literal is the well-known SHA-256 of empty input.
TEST(BlobCipher, PackNamesArePlainSHA256) {
    const auto pack = textBytes("QVPK pack bytes");
    EXPECT_EQ(packIDHashing(pack).bytes(), SHA256::hash(pack));
    EXPECT_EQ(packIDHashing({}).hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Bytes 0 to 31 make the order and the two lower-case digits per byte visible in the printed ID.
// The metadata error prints its case alone, as no blob ID belongs to it.
TEST(BlobCipher, ErrorsPrintTheirCaseAndID) {
    const BlobID id = BlobID::fromBytes(counting(0, 32)).value();
    EXPECT_STREQ(
        BlobCipherError::authenticationFailed(id).what(),
        "authenticationFailed(000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f)");
    EXPECT_STREQ(BlobCipherError::metadataTruncated().what(), "metadataTruncated");
}

// 0 and 4 are the neighbours of the valid range 1 to 3.
TEST(BlobType, RawValuesAndJSON) {
    EXPECT_EQ(blobType(1), BlobType::data);
    EXPECT_EQ(blobType(3), BlobType::meta);
    EXPECT_EQ(blobType(0), std::nullopt);
    EXPECT_EQ(blobType(4), std::nullopt);
    const JSONEncoder encoder(DateCodingStrategy::iso8601WithMilliseconds, false);
    const JSONDecoder decoder(DateCodingStrategy::iso8601WithMilliseconds);
    EXPECT_EQ(encoder.encode(BlobType::tree), "2");
    EXPECT_EQ(decoder.decode<BlobType>(std::string_view("3")), BlobType::meta);
    // 4 is a valid 8-bit number, so it gets past the integer decoding and is refused by the lookup
    // in JSONCoding, which must surface as a DecodingError.
    EXPECT_THROW(decoder.decode<BlobType>(std::string_view("4")), DecodingError);
}

}  // namespace
}  // namespace tandrel::blobCipherTests
