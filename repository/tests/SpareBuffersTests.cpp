/*
 * Checks that a pool hands back used buffers emptied but with their capacity, and drops those
 * beyond its limits on one buffer and on the total.
 */
#include "repository/store/SpareBuffers.hpp"

#include <gtest/gtest.h>

namespace tandrel::spareBuffersTests {
namespace {

// Filled rather than reserved, so that the pool has contents to clear.
std::vector<std::uint8_t> withCapacity(std::size_t capacity) {
    std::vector<std::uint8_t> buffer(capacity, 1);
    return buffer;
}

TEST(SpareBuffers, KeepsBuffersEmptyWithinTheBounds) {
    SpareBuffers buffers;
    EXPECT_EQ(buffers.take().capacity(), 0u);

    buffers.give(withCapacity(1000));
    const auto kept = buffers.take();
    EXPECT_TRUE(kept.empty());
    EXPECT_GE(kept.capacity(), 1000u);
    EXPECT_EQ(buffers.take().capacity(), 0u);

    // Too large to keep, alone or together.
    buffers.give(withCapacity(SpareBuffers::largestKept + 1));
    EXPECT_EQ(buffers.take().capacity(), 0u);
    const std::size_t count = SpareBuffers::mostKept / SpareBuffers::largestKept;
    // Gives one buffer more than the total allows; the surplus one is dropped, so only count can
    // be taken back.
    for (std::size_t i = 0; i <= count; ++i)
        buffers.give(withCapacity(SpareBuffers::largestKept));
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(buffers.take().capacity(), SpareBuffers::largestKept);
    EXPECT_EQ(buffers.take().capacity(), 0u);
}

}  // namespace
}  // namespace tandrel::spareBuffersTests
