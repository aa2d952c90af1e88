#include "engine/SliceBuffers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace tandrel::sliceBuffersTests {
namespace {

TEST(SliceBuffers, HandsTheSameRoomRoundAndKeepsNoMoreThanItsBound) {
    const auto buffers = SliceBuffers::make(2, 4096);
    auto first = buffers->take();
    EXPECT_TRUE(first->empty());
    EXPECT_GE(first->capacity(), 4096u);
    first->assign(100, 7);
    const std::uint8_t* room = first->data();
    first.reset();

    // A returned buffer comes back empty, in the memory it had.
    auto again = buffers->take();
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(again->data(), room);

    // Three out at once, two kept when they return: the third is a fresh one.
    std::vector<std::shared_ptr<SliceBuffers::Slice>> out{again, buffers->take(), buffers->take()};
    again.reset();
    std::vector<const std::uint8_t*> rooms;
    for (const auto& buffer : out)
        rooms.push_back(buffer->data());
    out.clear();
    const auto a = buffers->take();
    const auto b = buffers->take();
    EXPECT_NE(a->data(), b->data());
    EXPECT_EQ(std::count(rooms.begin(), rooms.end(), a->data()) +
                  std::count(rooms.begin(), rooms.end(), b->data()),
              2);
}

TEST(SliceBuffers, WithABoundOnThoseOutATakeWaitsUntilOneComesBack) {
    using namespace std::chrono_literals;
    const auto buffers = SliceBuffers::make(2, 64, 2);
    auto first = buffers->take();
    first->push_back(1);
    const std::uint8_t* room = first->data();
    auto second = buffers->take();
    auto third = std::async(std::launch::async, [&] { return buffers->take(); });
    EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
    first.reset();
    ASSERT_EQ(third.wait_for(1min), std::future_status::ready);
    const auto returned = third.get();
    EXPECT_TRUE(returned->empty());
    EXPECT_EQ(returned->data(), room);  // the returned buffer, not a fresh one
}

TEST(SliceBuffers, ABufferMayComeBackAfterItsOwnerHasGone) {
    std::shared_ptr<SliceBuffers::Slice> kept;
    {
        const auto buffers = SliceBuffers::make(4, 64);
        kept = buffers->take();
        kept->push_back(1);
    }
    kept.reset();  // returns to a pool that only the buffer kept alive; nothing leaks
    SUCCEED();
}

}  // namespace
}  // namespace tandrel::sliceBuffersTests
