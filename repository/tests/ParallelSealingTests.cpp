/*
 * Exercises running numbered items on a WorkerPool while their results are handed on in input
 * order. Each run takes a pool, a limit on items at once, a count, a work callback and a placing
 * callback that receives the index and result. Work callbacks overlap on pool threads, so they
 * share only atomics or state under a mutex, while placing callbacks fill plain vectors and so
 * rely on placements not overlapping.
 */
#include "repository/store/ParallelSealing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tandrel::parallelSealingTests {
namespace {

using namespace std::chrono_literals;

TEST(ParallelSealing, WidthFollowsTheProcessorCount) {
    // The width has a floor of 3 and a cap of 16: 2 processors give 3, 5 give 5, and 17 give 16.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 3}, {2, 3}, {3, 3}, {5, 5}, {8, 8}, {12, 12}, {16, 16}, {17, 16}, {64, 16},
    };
    for (auto [processors, width] : cases)
        EXPECT_EQ(ParallelSealing::width(processors), width) << processors;
    EXPECT_EQ(ParallelSealing::pool().threadCount(), ParallelSealing::width());
}

// Counts the items running at once and the highest such count.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        const int current = ++now;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this count is stored or another
        // thread has stored one as high. With current 2 and seen 1, a rival storing 3 makes seen 3
        // and nothing is overwritten.
        while (current > seen && !most.compare_exchange_weak(seen, current)) {
        }
    }
    void leave() { --now; }
};

TEST(ParallelSealing, PlacesInInputOrderWhateverOrderItemsFinishIn) {
    WorkerPool pool(4);
    Concurrency concurrency;
    std::mutex mutex;
    std::vector<std::size_t> finishOrder;
    std::vector<std::size_t> placeOrder;
    // Keep this a multiple of three: with 10, item 9 would wait the full minute for an item 10
    // that doesn't exist.
    const std::size_t count = 9;
    std::condition_variable finished;
    ParallelSealing::runInOrder<std::size_t>(
        pool, 3, count,
        [&](std::size_t i) {
            concurrency.enter();
            {
                // Later items of each group of three finish first: each waits for the
                // next one's end, or goes on after a minute should it never come.
                std::unique_lock lock(mutex);
                if (i % 3 != 2) {
                    finished.wait_for(lock, 1min, [&] {
                        return std::find(finishOrder.begin(), finishOrder.end(), i + 1) !=
                               finishOrder.end();
                    });
                }
                finishOrder.push_back(i);
                // Two items may be waiting for different successors, so waking just one could wake
                // the wrong one.
                finished.notify_all();
            }
            concurrency.leave();
            return i * 10;
        },
        [&](std::size_t i, std::size_t result) {
            EXPECT_EQ(result, i * 10);
            placeOrder.push_back(i);
        });
    EXPECT_EQ(placeOrder, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Without this, the order check above could pass merely because items happened to finish in
    // order.
    EXPECT_NE(finishOrder, placeOrder);
    // The pool has four threads, so the bound of 3 comes from the argument, not the pool's size.
    EXPECT_LE(concurrency.most.load(), 3);
}

TEST(ParallelSealing, AFailureStopsTheRunAfterItsRunningItemsEnd) {
    WorkerPool pool(4);
    std::atomic<int> running{0};
    std::atomic<std::size_t> startedItems{0};
    std::vector<std::size_t> placed;
    EXPECT_THROW(ParallelSealing::runInOrder<int>(
                     pool, 3, 50,
                     [&](std::size_t i) {
                         ++running;
                         ++startedItems;
                         std::this_thread::sleep_for(2ms);
                         // Counted down before the throw, so the failing item also leaves running
                         // at zero.
                         --running;
                         if (i == 4) throw std::runtime_error("sealing failed");
                         return 0;
                     },
                     [&](std::size_t i, int) { placed.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(startedItems.load(), 50u);
    // How many items get placed depends on timing, so only their order and the absence of item 4
    // are checked.
    EXPECT_TRUE(std::is_sorted(placed.begin(), placed.end()));
    EXPECT_TRUE(std::find(placed.begin(), placed.end(), 4) == placed.end());
}

TEST(ParallelSealing, AFailingPlacementIsThrownOnceItemsEnd) {
    WorkerPool pool(3);
    std::atomic<int> running{0};
    EXPECT_THROW(ParallelSealing::runInOrder<int>(
                     pool, 3, 20,
                     [&](std::size_t) {
                         ++running;
                         std::this_thread::sleep_for(1ms);
                         --running;
                         return 1;
                     },
                     [&](std::size_t i, int) {
                         if (i == 2) throw std::logic_error("pack refused it");
                     }),
                 std::logic_error);
    EXPECT_EQ(running.load(), 0);
}

TEST(ParallelSealing, RunsInPlaceOnItsOwnPoolsThreads) {
    WorkerPool pool(1);
    std::vector<std::size_t> placed;
    // This job occupies the pool's only thread, so queuing the items there and waiting for them
    // would hang; get() also rethrows what the job throws.
    pool.submit([&] {
            ParallelSealing::runInOrder<std::size_t>(
                pool, 3, 4, [](std::size_t i) { return i; },
                [&](std::size_t i, std::size_t) { placed.push_back(i); });
        })
        .get();
    EXPECT_EQ(placed, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(ParallelSealing, NothingToDoStartsNothing) {
    WorkerPool pool(1);
    bool called = false;
    ParallelSealing::runInOrder<int>(
        pool, 3, 0, [&](std::size_t) { return called = true, 0; },
        [&](std::size_t, int) { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tandrel::parallelSealingTests
