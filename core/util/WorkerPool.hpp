#pragma once
// A fixed set of threads that run submitted work in the order it was submitted.
// Parallel work (sealing, blocking file calls) shares a few of these instead of
// starting a thread per item.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tandrel {

class WorkerPool {
public:
    // Starts `threadCount` threads (at least one).
    explicit WorkerPool(std::size_t threadCount);
    // Runs everything already submitted, then joins the threads.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `work`; the future yields its result or rethrows what it threw.
    // Thread-safe. Submitting from one of this pool's own threads and waiting on the
    // future can deadlock a full pool: check isWorkerThread() first.
    template <class Work>
    auto submit(Work&& work) -> std::future<std::invoke_result_t<std::decay_t<Work>>> {
        using Result = std::invoke_result_t<std::decay_t<Work>>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    std::size_t threadCount() const { return threads_.size(); }
    // Whether the calling thread is one of this pool's threads.
    bool isWorkerThread() const;

private:
    void enqueue(std::function<void()> job);
    void runJobs();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tandrel
