/*
 * Checks how a work holder starts, cancels, replaces and destroys its background operation. The
 * first two tests block each operation on a semaphore, so the test thread decides when it ends and
 * can look at the holder while it is still running. The last test uses an operation that ends only
 * when asked to stop.
 */
#include "app/model/central/CancellableWork.hpp"
#include "app/tests/support/EventLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <semaphore>

namespace tandrel::cancellableWorkTests {
namespace {

using model::CancellableWork;
using testing::waitUntil;

// An operation the test ends by hand, reporting whether a stop was asked for.
struct Gate {
    std::binary_semaphore release{0};
    std::atomic<bool> sawStop{false};
    // Set after sawStop, so a test that sees this true can rely on sawStop being final.
    std::atomic<bool> ended{false};

    // The returned operation captures this, so the Gate must outlive its run.
    CancellableWork::Operation operation() {
        return [this](std::stop_token token) {
            release.acquire();
            sawStop = token.stop_requested();
            ended = true;
        };
    }
};

TEST(CancellableWork, CancelIsCooperativeAndClearsWhenTheWorkEnds) {
    CancellableWork work;
    work.cancel();  // with no task: nothing changes
    EXPECT_FALSE(work.hasTask());
    EXPECT_FALSE(work.isCancelling());

    Gate gate;
    work.start(CancellableWork::Priority::utility, gate.operation());
    EXPECT_TRUE(work.hasTask());
    EXPECT_FALSE(work.isCancelling());
    work.cancel();
    EXPECT_TRUE(work.isCancelling());
    EXPECT_TRUE(work.hasTask());  // held until the operation returns
    // Leaves time for a wrong early clearing to show, since the operation is still blocked on the
    // gate.
    testing::settle(std::chrono::milliseconds(50));
    EXPECT_TRUE(work.isCancelling());
    gate.release.release();
    ASSERT_TRUE(waitUntil([&] { return !work.hasTask(); }));
    EXPECT_TRUE(gate.sawStop);
    EXPECT_FALSE(work.isCancelling());
}

TEST(CancellableWork, TheOldWorksEndDoesNotClearTheNewTask) {
    CancellableWork work;
    Gate first;
    Gate second;
    work.start(CancellableWork::Priority::background, first.operation());
    const auto firstTask = work.task();
    work.start(CancellableWork::Priority::utility, second.operation());
    const auto secondTask = work.task();
    EXPECT_NE(firstTask, secondTask);
    EXPECT_FALSE(work.isCancelling());  // the new work is not being stopped

    first.release.release();
    ASSERT_TRUE(waitUntil([&] { return first.ended.load(); }));
    EXPECT_TRUE(first.sawStop);  // the old work was asked to stop
    // The operation sets ended just before it returns, so whatever the holder does at its end may
    // still be to come.
    testing::settle(std::chrono::milliseconds(100));
    EXPECT_EQ(work.task(), secondTask);  // and its end left the new task alone

    second.release.release();
    ASSERT_TRUE(waitUntil([&] { return !work.hasTask(); }));
    EXPECT_FALSE(second.sawStop);
}

TEST(CancellableWork, DestroyingTheHolderStopsAndWaitsForItsWork) {
    std::atomic<bool> stopped{false};
    {
        CancellableWork work;
        work.start(CancellableWork::Priority::utility, [&stopped](std::stop_token token) {
            while (!token.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Reached only after a stop request. The check right after the scope therefore needs
            // the destructor both to ask for the stop and to wait for this store.
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace tandrel::cancellableWorkTests
