#include "platform/compression/LZVN.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::lZVNTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A sequence in which no two bytes follow each other twice (every pair of byte values
// appears once), so that nothing in it matches anything else: literals only.
Bytes withoutRepeats() {
    Bytes bytes;
    // Lyndon words of length 1 or 2 over 256 symbols, in order, make such a sequence.
    for (int a = 0; a < 256; ++a) {
        bytes.push_back(static_cast<std::uint8_t>(a));
        for (int b = a + 1; b < 256; ++b) {
            bytes.push_back(static_cast<std::uint8_t>(a));
            bytes.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return bytes;
}

// Bytes of literal-run opcodes for `count` literals: one up to 15, two up to 271.
std::size_t literalRunBytes(std::size_t count) {
    std::size_t bytes = 0;
    for (; count > 0; count -= std::min<std::size_t>(count, 271))
        bytes += count < 16 ? 1 : 2;
    return bytes;
}

// Encodes `input` into room of exactly the payload's size (and fails one byte short of
// it), checks the end opcode and the round trip, and returns the payload's size.
std::size_t roundTrip(const Bytes& input) {
    Bytes room(2 * input.size() + 64);
    const std::size_t size = lzvn::encode(input, room);
    EXPECT_GE(size, 8u);
    if (size < 8) return 0;
    Bytes exact(size);
    EXPECT_EQ(lzvn::encode(input, exact), size);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), room.begin()));
    Bytes short_(size - 1);
    EXPECT_EQ(lzvn::encode(input, short_), 0u);
    EXPECT_TRUE((Bytes(exact.end() - 8, exact.end()) == Bytes{0x06, 0, 0, 0, 0, 0, 0, 0}));
    Bytes back(input.size());
    EXPECT_TRUE(lzvn::decode(exact, back, 0, input.size()));
    EXPECT_TRUE(back == input);
    return size;
}

TEST(LZVN, WritesLiteralRunsAtTheirLimits) {
    const Bytes source = withoutRepeats();
    ASSERT_EQ(source.size(), 65536u);
    for (const std::size_t count :
         {0, 1, 3, 4, 15, 16, 17, 271, 272, 286, 287, 542, 543, 4095, 65535}) {
        SCOPED_TRACE(std::to_string(count) + " literals");
        const Bytes input(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(count));
        EXPECT_EQ(roundTrip(input), count + literalRunBytes(count) + 8);
    }
}

// `unique` bytes without repeats, then zeros up to `size` bytes. The zeros come out as
// one match, and they share one hash, so an encoder's table keeps the earlier bytes.
Bytes uniqueThenZeros(std::size_t unique, std::size_t size) {
    static const Bytes source = withoutRepeats();
    Bytes bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(unique));
    bytes.resize(size, 0);
    return bytes;
}

// Bytes of a stream of `uniqueThenZeros(unique, size)` at most: a run of the literals and
// the first zero, then a match of the other zeros at distance 1.
std::size_t uniqueThenZerosBytes(std::size_t unique, std::size_t size) {
    return unique + 1 + literalRunBytes(unique + 1) + 2 + literalRunBytes(size - unique - 1);
}

TEST(LZVN, WritesMatchesAtTheLimitsOfLengthsDistancesAndTheirLiterals) {
    struct Case {
        std::size_t literals;
        std::size_t length;
        std::size_t distance;
    };
    // Lengths around each opcode's first part (3 to 10, to 34 with medium distances) and
    // each run of further match bytes (15, 271); distances around the two-byte form's
    // limit (1536), the medium one's (16384) and the largest an input allows; literals
    // carried on a match's opcode (up to 3, fewer match bytes with more) and written
    // apart (4).
    const Case cases[] = {
        {0, 4, 100},    {0, 10, 100},   {0, 11, 100},   {0, 25, 100},   {0, 26, 100},
        {0, 281, 100},  {0, 282, 100},  {0, 2000, 100}, {1, 8, 100},    {1, 9, 100},
        {2, 6, 100},    {2, 7, 100},    {3, 4, 100},    {3, 5, 100},    {4, 10, 100},
        {0, 40, 1535},  {0, 40, 1536},  {3, 40, 1536},  {0, 34, 16383}, {0, 35, 16383},
        {0, 40, 16384}, {3, 40, 16384}, {2, 40, 40000}, {0, 40, 65480}, {0, 4000, 60000},
    };
    static const Bytes source = withoutRepeats();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.literals) + " literals, then a match of " +
                     std::to_string(c.length) + " at " + std::to_string(c.distance));
        // 40 bytes and zeros; a match of 12 of those bytes, setting another last
        // distance; the literals; and the match, copying from the start.
        const std::size_t prefix = c.distance - 12 - c.literals;
        Bytes input = uniqueThenZeros(40, prefix);
        for (std::size_t k = 20; k < 32; ++k)
            input.push_back(input[k]);
        input.insert(input.end(), source.begin() + 40,
                     source.begin() + 40 + static_cast<std::ptrdiff_t>(c.literals));
        for (std::size_t k = 0; k < c.length; ++k)
            input.push_back(input[input.size() - c.distance]);
        ASSERT_LT(input.size(), 65536u);
        // Both matches are found, each costing at most a three-byte opcode and runs of
        // the rest.
        EXPECT_LE(roundTrip(input), uniqueThenZerosBytes(40, prefix) + 4 + c.literals +
                                        literalRunBytes(c.literals) + 3 +
                                        literalRunBytes(c.length) + 8);
    }
    // Runs at the nearest distances.
    for (const std::size_t distance : {1, 2}) {
        Bytes input(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(distance));
        for (std::size_t k = 0; k < 40; ++k)
            input.push_back(input[input.size() - distance]);
        EXPECT_LE(roundTrip(input), distance + 1 + 2 + literalRunBytes(30) + 8) << distance;
    }
}

TEST(LZVN, RepeatsTheLastDistanceWithAndWithoutLiterals) {
    // Matches of 4 bytes at one distance, with 0 to 4 new literals between them: after the
    // first, each costs one opcode byte (two where the literals are written apart).
    static const Bytes source = withoutRepeats();
    for (std::size_t between = 0; between <= 4; ++between) {
        SCOPED_TRACE(std::to_string(between) + " literals between the matches");
        Bytes input = uniqueThenZeros(64, 2000);
        std::size_t fresh = 64;
        for (int round = 0; round < 8; ++round) {
            for (std::size_t k = 0; k < 4; ++k)
                input.push_back(input[input.size() - 2000]);
            input.insert(input.end(), source.begin() + static_cast<std::ptrdiff_t>(fresh),
                         source.begin() + static_cast<std::ptrdiff_t>(fresh + between));
            fresh += between;
        }
        const std::size_t opcodes = 3 + 7 * (between == 4 ? 2 : 1) + (between > 0 ? 1 : 0);
        EXPECT_LE(roundTrip(input), uniqueThenZerosBytes(64, 2000) + 8 * between + opcodes + 8);
    }
}

TEST(LZVN, RoundTripsRunsAndPatternsOfEverySmallSize) {
    for (std::size_t size = 0; size < 600; ++size) {
        SCOPED_TRACE(size);
        Bytes zeros(size, 0), pattern(size);
        for (std::size_t k = 0; k < size; ++k)
            pattern[k] = static_cast<std::uint8_t>("abcabcabd"[k % 9] + (k % 97 == 0));
        roundTrip(zeros);
        roundTrip(pattern);
    }
}

}  // namespace
}  // namespace tandrel::lZVNTests
