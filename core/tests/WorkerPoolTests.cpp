#include "core/util/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

namespace tandrel::workerPoolTests {
namespace {

TEST(WorkerPool, FuturesCarryResultsAndErrors) {
    WorkerPool pool(2);
    auto value = pool.submit([] { return 42; });
    auto failure = pool.submit([]() -> int { throw std::runtime_error("broken"); });
    auto nothing = pool.submit([] {});
    EXPECT_EQ(value.get(), 42);
    EXPECT_THROW(failure.get(), std::runtime_error);
    nothing.get();
    EXPECT_EQ(pool.threadCount(), 2u);
    EXPECT_EQ(WorkerPool(0).threadCount(), 1u);
}

// Each job waits until all three run at once: a pool that ran them one by one, or woke
// too few of its idle threads, would never finish them. Jobs queued together wake one
// thread, which wakes the next. Every round starts with the threads idle again.
TEST(WorkerPool, RunsWorkInParallelOnItsOwnThreads) {
    WorkerPool pool(3);
    for (const bool together : {false, true, false, true}) {
        SCOPED_TRACE(together);
        std::atomic<int> waiting{0};
        std::vector<std::future<bool>> futures;
        std::vector<std::function<void()>> jobs;
        for (int index = 0; index < 3; ++index) {
            auto job = std::make_shared<std::packaged_task<bool()>>([&] {
                ++waiting;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (waiting.load() < 3 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                return pool.isWorkerThread();
            });
            futures.push_back(job->get_future());
            if (together) {
                jobs.push_back([job] { (*job)(); });
            } else {
                pool.submit([job] { (*job)(); });
            }
        }
        pool.enqueueAll(std::move(jobs));
        for (auto& future : futures)
            EXPECT_TRUE(future.get());
        EXPECT_EQ(waiting.load(), 3);
        // Lets the threads go idle before the next round.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(pool.isWorkerThread());
}

TEST(WorkerPool, ShutdownFinishesQueuedWork) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(1);
        for (int index = 0; index < 50; ++index) {
            pool.submit([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace tandrel::workerPoolTests
