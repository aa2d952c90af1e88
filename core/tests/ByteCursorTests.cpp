/*
 * Pins down how a ByteCursor walks a byte buffer: little-endian numbers, bounded counts,
 * length-prefixed data and identifiers. Failing reads go through errorOf, which turns the thrown
 * error into a value that a test can compare whole, and the offset is then checked. A fixed-size
 * read that fails leaves the offset alone, while a refused count or a short payload has already
 * consumed its prefix.
 */
#include "core/util/ByteCursor.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tandrel::byteCursorTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the read and returns the ByteCursor::Error it throws; an exception of another type passes
// through. ADD_FAILURE marks the test as failed but does not stop it, so a placeholder error is
// still needed as the return value.
ByteCursor::Error errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const ByteCursor::Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected a ByteCursor::Error";
    return ByteCursor::Error::malformed("none");
}

TEST(ByteCursor, EmptyInput) {
    ByteCursor cursor({});
    EXPECT_EQ(cursor.remaining(), 0);
    EXPECT_TRUE(cursor.isExhausted());
    EXPECT_TRUE(cursor.take(0).empty());
    EXPECT_EQ(errorOf([&] { cursor.takeUInt8(); }), ByteCursor::Error::truncated(1, 0));
}

TEST(ByteCursor, ReadsLittleEndianIntegers) {
    const Bytes bytes = {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
    ByteCursor cursor(bytes);
    // The low byte comes first: 0x01 + 0x02 * 256 = 513.
    EXPECT_EQ(cursor.takeUInt16(), 513);
    // The copy has its own offset, here 2, so both cursors read the same eight 0xFF bytes, once as
    // signed and once as unsigned.
    ByteCursor copy = cursor;
    EXPECT_EQ(cursor.takeInt64(), -1);
    EXPECT_EQ(copy.takeUInt64(), UINT64_MAX);
    EXPECT_EQ(cursor.takeUInt32(), 0x12345678u);
    EXPECT_TRUE(cursor.isExhausted());
}

TEST(ByteCursor, FailedReadsReportWhatWasMissingAndDoNotMove) {
    const Bytes bytes = {1, 2, 3};
    ByteCursor cursor(bytes);
    // The error holds the bytes asked for, then the bytes left.
    EXPECT_EQ(errorOf([&] { cursor.takeUInt32(); }), ByteCursor::Error::truncated(4, 3));
    EXPECT_EQ(cursor.offset(), 0);
    EXPECT_EQ(errorOf([&] { cursor.take(-1); }), ByteCursor::Error::truncated(-1, 3));
    EXPECT_EQ(errorOf([&] { cursor.takeUInt64(); }), ByteCursor::Error::truncated(8, 3));
    EXPECT_EQ(cursor.offset(), 0);
    EXPECT_EQ(cursor.takeUInt8(), 1);
}

TEST(ByteCursor, BoundedCounts) {
    struct Case {
        std::uint32_t count;
        std::size_t bytesAfterCount;
        std::int64_t minimum;
        bool accepted;
    };
    // A count passes when count times minimum fits in the bytes left: 3 * 40 = 120 passes with 120
    // bytes and fails with 119. A minimum of zero or less is refused, even for a count of zero.
    const Case cases[] = {
        {3, 120, 40, true}, {3, 119, 40, false}, {0, 0, 1, true},
        {0, 5, 0, false},   {1, 5, -1, false},   {UINT32_MAX, 16, 1, false},
    };
    for (const Case& c : cases) {
        Bytes bytes(4 + c.bytesAfterCount);
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.count >> (8 * i));
        ByteCursor cursor(bytes);
        if (c.accepted) {
            EXPECT_EQ(cursor.takeBoundedCount(c.minimum, "entries"), c.count);
        } else {
            EXPECT_EQ(errorOf([&] { cursor.takeBoundedCount(c.minimum, "entries"); }),
                      ByteCursor::Error::implausibleCount("entries", c.count));
            EXPECT_EQ(cursor.offset(), 4) << "the count bytes stay consumed";
        }
    }
    ByteCursor cursor(Bytes(8));
    // 2^63 is one more than the largest signed 64-bit value, so it must be refused before it can
    // turn negative in a conversion.
    EXPECT_EQ(errorOf([&] { cursor.boundedCount(std::uint64_t{1} << 63, 1, "huge"); }).kind(),
              ByteCursor::Error::Kind::implausibleCount);
    EXPECT_EQ(errorOf([&] { cursor.boundedCount(std::int16_t{-1}, 1, "negative"); }),
              ByteCursor::Error::implausibleCount("negative", -1));
}

TEST(ByteCursor, LengthPrefixedReads) {
    const Bytes shortPayload = {0x05, 0x00, 'a', 'b', 'c', 'd'};
    ByteCursor cursor(shortPayload);
    // The prefix 05 00 claims five bytes and four follow. The offset stays at 2, behind the
    // prefix.
    EXPECT_EQ(errorOf([&] { cursor.takeLengthPrefixed16(); }), ByteCursor::Error::truncated(5, 4));
    EXPECT_EQ(cursor.offset(), 2);

    const Bytes thirtyTwo = {0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x00, 0x00};
    ByteCursor second(thirtyTwo);
    EXPECT_EQ(second.takeLengthPrefixed32(), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(second.takeLengthPrefixed16(), Bytes{});

    // A huge claimed length fails without allocating.
    const Bytes hugeLength = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    ByteCursor third(hugeLength);
    EXPECT_EQ(errorOf([&] { third.takeLengthPrefixed32(); }),
              ByteCursor::Error::truncated(UINT32_MAX, 1));
}

TEST(ByteCursor, StringsAreRepairedNotRefused) {
    // 0xC3 opens a two-byte sequence but 0x28 cannot continue it, so 0xC3 becomes U+FFFD and the
    // parenthesis survives. The length prefix counts the raw bytes, not the repaired text.
    const Bytes bytes = {0x02, 0x00, 0xC3, 0x28, 0x03, 0x00, 'a', 0xC3, 0xA9};
    ByteCursor cursor(bytes);
    EXPECT_EQ(cursor.takeLengthPrefixed16String(), "\xEF\xBF\xBD(");
    EXPECT_EQ(cursor.takeLengthPrefixed16String(), "a\xC3\xA9");
}

TEST(ByteCursor, IdentifiersOwnTheirBytesAndPositionsCountFromTheSlice) {
    Bytes large(100);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i);
    // The slice covers values 10 to 79. One byte and two 32-byte identifiers bring the offset to
    // 65 and leave 5.
    ByteCursor cursor(std::span<const std::uint8_t>(large).subspan(10, 70));
    EXPECT_EQ(cursor.takeUInt8(), 10);
    const BlobID blob = cursor.takeBlobID();
    const PackID pack = cursor.takePackID();
    EXPECT_EQ(cursor.offset(), 65);
    // Overwrites the source in place, so identifiers that merely pointed into it would now read as
    // zeros.
    large.assign(large.size(), 0);
    EXPECT_EQ(blob.bytes()[0], 11);
    EXPECT_EQ(pack.bytes()[31], 74);
    EXPECT_EQ(errorOf([&] { cursor.takeBlobID(); }), ByteCursor::Error::truncated(32, 5));
}

}  // namespace
}  // namespace tandrel::byteCursorTests
