// The allocator behind the buffers that hold whole objects: blocks of every size keep
// what is written into them, and large ones start on a huge page boundary, which is
// what lets the kernel back them with huge pages.

#include "storage/HugePageAllocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tandrel::hugePageAllocatorTests {
namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

TEST(HugePageAllocator, BlocksOfEverySizeKeepTheirBytesAndLargeOnesAreAligned) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool aligned;
    };
    const Case cases[] = {
        {"one byte", 1, false},
        {"just under a huge page", 2 * mebibyte - 1, false},
        {"one huge page", 2 * mebibyte, true},
        {"a byte over a huge page", 2 * mebibyte + 1, true},
        {"a pack", 64 * mebibyte + 12345, true},
    };
    HugePageAllocator<std::uint8_t> allocator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t* block = allocator.allocate(c.bytes);
        ASSERT_NE(block, nullptr);
        if (c.aligned) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * mebibyte), 0u);
        }
        for (std::size_t i = 0; i < c.bytes; i += 4093)
            block[i] = static_cast<std::uint8_t>(i * 7);
        block[c.bytes - 1] = 0xA5;
        for (std::size_t i = 0; i + 1 < c.bytes; i += 4093)
            ASSERT_EQ(block[i], static_cast<std::uint8_t>(i * 7));
        EXPECT_EQ(block[c.bytes - 1], 0xA5);
        allocator.deallocate(block, c.bytes);
    }
}

// As a writer's buffer: grown piece by piece past the huge page size, emptied and
// grown again, it holds exactly the bytes appended.
TEST(HugePageAllocator, AGrowingBufferKeepsEveryByteAppended) {
    std::vector<std::uint8_t> piece(mebibyte + 3);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<std::uint8_t>(i * 31 + 5);
    std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> buffer;
    for (int round = 0; round < 2; ++round) {
        for (int pieces = 0; pieces < 9; ++pieces)
            buffer.insert(buffer.end(), piece.begin(), piece.end());
        ASSERT_EQ(buffer.size(), 9 * piece.size());
        for (std::size_t at = 0; at < buffer.size(); at += 997)
            ASSERT_EQ(buffer[at], piece[at % piece.size()]);
        buffer.clear();
        buffer.shrink_to_fit();
    }
}

TEST(HugePageAllocator, RefusesACountNoMemoryCanHold) {
    HugePageAllocator<std::uint64_t> allocator;
    EXPECT_THROW((void)allocator.allocate(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

}  // namespace
}  // namespace tandrel::hugePageAllocatorTests
