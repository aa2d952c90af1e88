/*
 * Tests how a blob body is built and read back: nine header bytes, one for the method and eight
 * for the plaintext length, then the payload. Compression is a series of choices by size and
 * saving, so several tests pass their own encoder to compress, either to record which inputs reach
 * the codec or to claim made-up output sizes. The others go through wrap and unwrap with the real
 * codec. Malformed bodies are built by hand from header and concat, and must end in a particular
 * BC::Error.
 */
#include "crypto/BlobCompression.hpp"

#include "core/tests/AllocationCounter.hpp"
#include "platform/compression/LZFSE.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tandrel::blobCompressionTests {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace BC = BlobCompression;

// Gives the same bytes on each run for a given seed. Each 64-bit word fills eight bytes, lowest
// first, and the inner bound cuts the last word short: for size 10 the second word supplies two
// bytes.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return bytes;
}

// Writes the length with its lowest byte first, apart from the code under test: 1023 is 0x3FF, so
// the bytes after the method are FF 03 and six zeros.
Bytes header(std::uint8_t method, std::uint64_t length) {
    Bytes bytes{method};
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts the codec's calls and the input size of each.
struct CountingEncoder {
    std::vector<std::size_t> calls;
    // The returned function holds a pointer to this object, so the counter must stay alive and in
    // place while the encoder is in use. The work is passed on to LZFSE, so the choices compress
    // makes rest on real output sizes.
    BC::Encoder encoder() {
        return [this](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
            calls.push_back(in.size());
            return LZFSE::encode(in, out);
        };
    }
};

// Other exception types are not caught here; they leave the helper and fail the test that called
// it.
void expectError(const Bytes& body, const BC::Error& expected) {
    try {
        BC::unwrap(body);
        ADD_FAILURE() << "unwrapped";
    } catch (const BC::Error& error) {
        EXPECT_TRUE(error == expected) << error.what();
    }
}

TEST(BlobCompression, MethodsAndConstants) {
    EXPECT_EQ(BC::name(BC::Method::none), "stored");
    EXPECT_EQ(BC::name(BC::Method::lzfse), "LZFSE");
    EXPECT_EQ(BC::method(0), BC::Method::none);
    EXPECT_EQ(BC::method(1), BC::Method::lzfse);
    EXPECT_FALSE(BC::method(2).has_value());
    EXPECT_EQ(BC::allMethods.size(), 2u);
    EXPECT_EQ(BC::headerSize, 9u);
    // This is 256 MiB, or 2^28 bytes.
    EXPECT_EQ(BC::maximumBlobBytes, 268435456u);
}

TEST(BlobCompression, EmptyPlaintextWrapsToNineBytes) {
    const Bytes body = BC::wrap({});
    // Method 0 and length 0 are both written as zeros and no payload follows, so the whole body is
    // nine zero bytes.
    EXPECT_EQ(body, Bytes(9, 0));
    EXPECT_TRUE(BC::unwrap(body).empty());
}

TEST(BlobCompression, SmallInputsAreStoredFromTheFirstSizeWorthTryingCompressed) {
    // 1023 zeros would compress very well, so storing them shows that the size alone decides here.
    // One byte more and the codec is tried.
    const Bytes stored = BC::wrap(Bytes(1023, 0));
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(stored.size(), 1023u + 9);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 9), header(0, 1023));

    const Bytes compressed = BC::wrap(Bytes(1024, 0));
    EXPECT_EQ(Bytes(compressed.begin(), compressed.begin() + 9), header(1, 1024));
    EXPECT_LT(compressed.size(), 100u);
    EXPECT_EQ(BC::unwrap(compressed), Bytes(1024, 0));

    CountingEncoder counter;
    EXPECT_EQ(BC::compress(Bytes(1023, 0), counter.encoder()).method, BC::Method::none);
    // Below 1024 bytes the codec is not even run, which the method alone would not show.
    EXPECT_TRUE(counter.calls.empty());
}

TEST(BlobCompression, OnlyInputsFromTheSamplingSizeOnAreSampled) {
    CountingEncoder below;
    EXPECT_EQ(BC::compress(Bytes(262143, 'a'), below.encoder()).method, BC::Method::lzfse);
    // One byte under 256 KiB there is a single call, on the whole input.
    EXPECT_EQ(below.calls, std::vector<std::size_t>({262143}));

    CountingEncoder at;
    EXPECT_EQ(BC::compress(Bytes(262144, 'a'), at.encoder()).method, BC::Method::lzfse);
    // From 256 KiB on, a 65536-byte sample is encoded first, and the whole input follows because
    // the sample saved enough.
    EXPECT_EQ(at.calls, std::vector<std::size_t>({65536, 262144}));
}

TEST(BlobCompression, RandomDataIsJudgedOnTheSampleAloneAndStored) {
    const Bytes input = randomBytes(1 << 20, 5);
    CountingEncoder counter;
    const auto result = BC::compress(input, counter.encoder());
    EXPECT_EQ(result.method, BC::Method::none);
    EXPECT_EQ(result.bytes, input);
    // The megabyte itself is not encoded: the sample saves too little, and that settles it after
    // one call.
    EXPECT_EQ(counter.calls, std::vector<std::size_t>({65536}));

    const Bytes body = BC::wrap(input);
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ(BC::unwrap(body), input);
}

TEST(BlobCompression, ACompressibleSampleDoesNotSaveAWeakWholeInput) {
    // Only the middles of the strides, where the sample is taken, compress.
    Bytes input = randomBytes(1 << 20, 9);
    // The stride is 1048576 / 128 = 8192 and the offset in it (8192 - 512) / 2 = 3840, so the
    // first zeroed piece is bytes 3840 to 4351. The 128 pieces add up to 65536 bytes, the full
    // sample, but are just 6.25 % of the input, less than the 10 % that the whole has to save.
    // This must follow the sampling layout in compress, or random bytes get into the sample.
    const std::size_t stride = input.size() / 128;
    for (std::size_t i = 0; i < 128; ++i) {
        std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(i * stride + (stride - 512) / 2),
                    512, 0);
    }
    CountingEncoder counter;
    const auto result = BC::compress(input, counter.encoder());
    // The second call shows that the sample passed and that the result for the whole input turned
    // LZFSE down.
    EXPECT_EQ(counter.calls, std::vector<std::size_t>({65536, 1 << 20}));
    EXPECT_EQ(result.method, BC::Method::none);
}

TEST(BlobCompression, SavingThresholds) {
    // An encoder that claims a chosen size shows where the thresholds fall.
    auto claiming = [](std::size_t sampleSize, std::size_t wholeSize) -> BC::Encoder {
        // The sizes are captured by value because the encoder is used after claiming has returned.
        return [=](std::span<const std::uint8_t> in, std::span<std::uint8_t>) {
            // The input size tells the sample from the whole, so an input of exactly 65536 bytes
            // would be taken for a sample. Nothing is written to the output, so the tests below
            // look at the method and not at the bytes.
            return in.size() == 65536 ? sampleSize : wholeSize;
        };
    };
    const Bytes input(1000000, 'x');
    // The sample saves 0.0500031 and 0.0499878; the whole input just over and under 0.1.
    EXPECT_EQ(BC::compress(input, claiming(62259, 899999)).method, BC::Method::lzfse);
    // The whole input would save 20 % here, so the weak sample is what decides.
    EXPECT_EQ(BC::compress(input, claiming(62260, 800000)).method, BC::Method::none);
    EXPECT_EQ(BC::compress(input, claiming(60000, 900001)).method, BC::Method::none);
    // A size of 0 means the encoder gave no result, not a perfect saving. Here it comes from the
    // sample, in the next check from the whole input.
    EXPECT_EQ(BC::compress(input, claiming(0, 1)).method, BC::Method::none);
    EXPECT_EQ(BC::compress(input, claiming(1, 0)).method, BC::Method::none);
    // Exactly on the thresholds counts as enough: a saving of 0.05 on the sample
    // goes on, a saving of 0.1 on the whole input takes LZFSE.
    const Bytes small(10000, 'x');
    // 10000 bytes are too few for sampling, so the claimed 0 for the sample is not used; if it
    // were, the input would be stored. 9000 saves exactly a tenth.
    EXPECT_EQ(BC::compress(small, claiming(0, 9000)).method, BC::Method::lzfse);
    EXPECT_EQ(BC::compress(small, claiming(0, 9001)).method, BC::Method::none);
    const Bytes sampled(400000, 'x');
    // This input is large enough to be sampled, and a tenth of 400000 is 40000, so 360000 lies
    // exactly on the threshold.
    EXPECT_EQ(BC::compress(sampled, claiming(62259, 360000)).method, BC::Method::lzfse);
}

TEST(BlobCompression, RoundTripsAcrossTheMethods) {
    Bytes text;
    while (text.size() < 300000) {
        for (const char c : std::string("every chunk is compressed before it is sealed; "))
            text.push_back(static_cast<std::uint8_t>(c));
    }
    // The four inputs take different paths: too small to try, compressed without a sample, sampled
    // and then compressed, and tried but stored because random bytes do not shrink.
    for (const Bytes& input : {Bytes{1, 2, 3}, Bytes(5000, 7), text, randomBytes(4096, 1)}) {
        const Bytes body = BC::wrap(input);
        EXPECT_EQ(BC::unwrap(body), input);
        const auto compressed = BC::compress(input);
        // The output of compress has no header, so the caller must hand the method and the
        // plaintext size to decompress.
        EXPECT_EQ(BC::decompress(compressed.bytes, compressed.method, input.size()), input);
    }
}

TEST(BlobCompression, UnwrapRefusesMalformedBodies) {
    const Bytes compressed = BC::wrap(Bytes(5000, 'z'));
    // The stream cases below are cut or altered from this body and mean nothing if it was stored.
    ASSERT_EQ(compressed[0], 1);
    Bytes shortDeclared = compressed;
    // 5000 is 0x1388, so the low byte goes from 0x88 to 0x89 with no carry into the next one.
    shortDeclared[1] = static_cast<std::uint8_t>(shortDeclared[1] + 1);  // declares 5001

    struct Case {
        const char* what;
        Bytes body;
        BC::Error error;
    };
    // Each body has one main defect. The one for method 255 has a payload of the declared length,
    // which leaves the method as the reason, and 268435457 is one more than the maximum.
    const Case cases[] = {
        {"8 bytes", Bytes(8, 0), BC::Error::couldNotDecompress()},
        {"method 2", header(2, 0), BC::Error::unknownMethod(2)},
        {"method 255", concat(header(255, 3), Bytes(3, 0)), BC::Error::unknownMethod(255)},
        {"too long", header(0, 268435457), BC::Error::couldNotDecompress()},
        {"stored, short", concat(header(0, 4), Bytes(3, 1)), BC::Error::couldNotDecompress()},
        {"stored, long", concat(header(0, 4), Bytes(5, 1)), BC::Error::couldNotDecompress()},
        {"stream decodes to fewer bytes", shortDeclared, BC::Error::couldNotDecompress()},
        {"stream cut", Bytes(compressed.begin(), compressed.end() - 1),
         BC::Error::couldNotDecompress()},
        {"empty stream, nonzero length", header(1, 10), BC::Error::couldNotDecompress()},
        {"garbage stream", concat(header(1, 10), Bytes(20, 0xAB)), BC::Error::couldNotDecompress()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(c.body, c.error);
    }
}

TEST(BlobCompression, TheLargestDeclaredLengthPassesTheHeaderCheck) {
    // Passes the length check, then fails only because the payload is short.
    expectError(concat(header(0, 268435456), Bytes(10, 0)), BC::Error::couldNotDecompress());
    const Bytes stored = concat(header(0, 3), Bytes{1, 2, 3});
    EXPECT_EQ(BC::unwrap(stored), (Bytes{1, 2, 3}));
}

TEST(BlobCompression, ATinyBodyCannotMakeALargeAllocation) {
    // Equal to the maximum blob size, so the header's length is acceptable and the payload has to
    // give the body away.
    constexpr std::uint64_t declared = std::uint64_t{256} << 20;
    const Bytes endMarker{'b', 'v', 'x', '$'};
    // A valid LZFSE stream: an uncompressed block with a four-byte count of 1, the byte 42, then
    // the end marker. It decodes to one byte where the header declares 256 MiB.
    const Bytes oneRawByte{'b', 'v', 'x', '-', 1, 0, 0, 0, 42, 'b', 'v', 'x', '$'};
    struct Case {
        const char* what;
        Bytes body;
    };
    const Case cases[] = {
        {"10 bytes", concat(header(1, declared), Bytes{'b'})},
        {"an empty stream", concat(header(1, declared), endMarker)},
        {"a stream of one byte", concat(header(1, declared), oneRawByte)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read after the bodies are built, so that they are part of the baseline and the
        // difference below is what unwrap adds. The limit is 1 MiB, far under the declared 256
        // MiB.
        const std::size_t before = testing::bytesInUse();
        testing::resetPeakBytesInUse();
        expectError(c.body, BC::Error::couldNotDecompress());
        EXPECT_LT(testing::peakBytesInUse() - before, std::size_t{1} << 20);
    }
}

}  // namespace
}  // namespace tandrel::blobCompressionTests
