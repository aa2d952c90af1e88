#include "repository/format/RepositoryFormat.hpp"
#include "repository/store/Chunker.hpp"
#include "repository/testing/SplitMixBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tandrel::chunkerTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

Chunker repositoryChunker() {
    return Chunker(RepositoryFormat::chunkMinBytes, RepositoryFormat::chunkAvgBytes,
                   RepositoryFormat::chunkMaxBytes, RepositoryFormat::chunkNormalization);
}

using testing::splitMixBytes;

// The golden input: splitMixBytes from seed 0.
const Bytes& goldenInput() {
    static const Bytes input = splitMixBytes(16 << 20);
    return input;
}

std::vector<std::int64_t> ends(const std::vector<ByteRange>& ranges) {
    std::vector<std::int64_t> result;
    for (const ByteRange& range : ranges)
        result.push_back(range.upperBound);
    return result;
}

TEST(Chunker, GearTableAndMasksHaveTheirCheckValues) {
    const auto& gear = Chunker::gearTable();
    EXPECT_EQ(gear[0], 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(gear[1], 0x06C45D188009454FULL);
    EXPECT_EQ(gear[255], 0xCBDC6D34B7C7534DULL);
    const Chunker chunker = repositoryChunker();
    EXPECT_EQ(chunker.maskShort(), 0x0000337777770000ULL);
    EXPECT_EQ(chunker.maskLong(), 0x0000333333770000ULL);
    EXPECT_EQ(__builtin_popcountll(chunker.maskShort()), 22);
    EXPECT_EQ(__builtin_popcountll(chunker.maskLong()), 18);
}

TEST(Chunker, GoldenCutPoints) {
    // The gear table is the same generator's output from its second word on, which
    // pins the input too.
    const Bytes& input = goldenInput();
    for (std::size_t k = 0; k < 256; ++k) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + 8 * (k + 1), 8);
        ASSERT_EQ(word, Chunker::gearTable()[k]);
    }
    const std::vector<std::int64_t> expected = {1210971,  1924477,  3465730,  4789355,  5885644,
                                                6961105,  8401329,  9458695,  10705381, 12234657,
                                                13489574, 14648418, 15884890, 16777216};
    const auto ranges = repositoryChunker().split(input);
    EXPECT_EQ(ends(ranges), expected);
    std::int64_t start = 0;
    for (const ByteRange& range : ranges) {
        EXPECT_EQ(range.lowerBound, start);
        start = range.upperBound;
    }
}

TEST(Chunker, StreamedWindowsGiveTheSameCutsAsOneCall) {
    const Bytes& input = goldenInput();
    const Chunker chunker = repositoryChunker();
    const auto whole = ends(chunker.split(input));
    for (const std::int64_t window : {RepositoryFormat::chunkMaxBytes, std::int64_t{5 << 20} + 7}) {
        std::vector<std::int64_t> streamed;
        std::int64_t position = 0;
        const auto size = static_cast<std::int64_t>(input.size());
        while (position < size) {
            const auto length = std::min(window, size - position);
            // A fresh copy, as a streaming reader would hold it.
            const Bytes buffer(input.begin() + position, input.begin() + position + length);
            position += chunker.nextBoundary(buffer);
            streamed.push_back(position);
        }
        EXPECT_EQ(streamed, whole) << "window " << window;
    }
}

TEST(Chunker, ShortBuffersAreOneChunk) {
    const Chunker chunker = repositoryChunker();
    EXPECT_EQ(chunker.nextBoundary({}), 0);
    EXPECT_TRUE(chunker.split({}).empty());
    const Bytes exactlyMinimum(static_cast<std::size_t>(RepositoryFormat::chunkMinBytes), 0xAA);
    EXPECT_EQ(chunker.nextBoundary(exactlyMinimum), RepositoryFormat::chunkMinBytes);
    EXPECT_EQ(chunker.split(exactlyMinimum),
              (std::vector<ByteRange>{{0, RepositoryFormat::chunkMinBytes}}));
}

// A small chunker whose masks are easy to drive by hand: avgSize 16 gives 4 bits,
// so maskShort has 5 bits (16, 20, 24, 28, 32) and maskLong 3 bits (16, 20, 24).
TEST(Chunker, MaskChoiceAroundTheAverageSize) {
    const Chunker chunker(8, 16, 64, 1);
    EXPECT_EQ(chunker.maskShort(),
              (1ULL << 16) | (1ULL << 20) | (1ULL << 24) | (1ULL << 28) | (1ULL << 32));
    EXPECT_EQ(chunker.maskLong(), (1ULL << 16) | (1ULL << 20) | (1ULL << 24));

    const auto& gear = Chunker::gearTable();
    // The hash of the first byte after minSize is that byte's gear value.
    auto firstMatching = [&](std::uint64_t mask) -> int {
        for (int b = 0; b < 256; ++b) {
            if ((gear[static_cast<std::size_t>(b)] & mask) == 0) return b;
        }
        return -1;
    };
    const int longOnly = [&] {
        for (int b = 0; b < 256; ++b) {
            const auto g = gear[static_cast<std::size_t>(b)];
            if ((g & chunker.maskLong()) == 0 && (g & chunker.maskShort()) != 0) return b;
        }
        return -1;
    }();
    ASSERT_GE(firstMatching(chunker.maskShort()), 0);
    ASSERT_GE(longOnly, 0);

    // One byte past minSize is hashed alone; bytes before it never matter.
    for (const std::uint8_t filler : {std::uint8_t{0x00}, std::uint8_t{0x5A}, std::uint8_t{0xFF}}) {
        Bytes buffer(40, filler);
        buffer[8] = static_cast<std::uint8_t>(firstMatching(chunker.maskShort()));
        EXPECT_EQ(chunker.nextBoundary(buffer), 9) << int(filler);
    }
    // A byte that matches only the looser mask cuts nothing in a buffer shorter than
    // avgSize: such a buffer is searched with maskShort alone and, unmatched, is whole.
    Bytes shortBuffer(12, 0);
    shortBuffer[8] = static_cast<std::uint8_t>(longOnly);
    for (int b = 0; b < 256; ++b) {
        std::fill(shortBuffer.begin() + 9, shortBuffer.end(), static_cast<std::uint8_t>(b));
        std::uint64_t h = 0;
        bool matches = false;
        for (std::size_t i = 8; i < shortBuffer.size(); ++i) {
            h = (h << 1) + gear[shortBuffer[i]];
            matches = matches || (h & chunker.maskShort()) == 0;
        }
        if (!matches) break;
    }
    EXPECT_EQ(chunker.nextBoundary(shortBuffer), 12);
}

TEST(Chunker, NoMatchCutsAtTheMaximumAndLeavesTheRestLast) {
    const Chunker chunker(4, 16, 32, 0);
    // A run of one repeated byte whose hash clears no mask within 32 bytes.
    Bytes buffer(100);
    for (int b = 0; b < 256; ++b) {
        std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(b));
        if (chunker.nextBoundary(buffer) == 32) break;
    }
    ASSERT_EQ(chunker.nextBoundary(buffer), 32);
    EXPECT_EQ(ends(chunker.split(buffer)), (std::vector<std::int64_t>{32, 64, 96, 100}));
}

TEST(Chunker, EveryChunkButTheLastLiesBetweenTheBounds) {
    const Chunker chunker(64, 256, 1024, 2);
    const Bytes input = splitMixBytes(1 << 20);
    const auto ranges = chunker.split(input);
    ASSERT_GT(ranges.size(), 100u);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        const auto length = ranges[i].upperBound - ranges[i].lowerBound;
        EXPECT_GE(length, 65);
        EXPECT_LE(length, 1024);
    }
    EXPECT_EQ(ranges.back().upperBound, static_cast<std::int64_t>(input.size()));
}

}  // namespace
}  // namespace tandrel::chunkerTests
