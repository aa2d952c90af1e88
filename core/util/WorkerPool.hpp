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

    // Queues several jobs at once for one wake of an idle thread: a thread that takes a
    // job while more wait wakes the next idle one, so the caller pays for one wake
    // however many it queues.
    void enqueueAll(std::vector<std::function<void()>> jobs);

    std::size_t threadCount() const { return threads_.size(); }
    // Whether the calling thread is one of this pool's threads.
    bool isWorkerThread() const;

private:
    // A thread's own wake-up, so that handing it work never waits on another thread: a
    // condition variable shared by all of them can make the one who signals wait until
    // threads woken earlier have run.
    struct Idle {
        std::condition_variable wake;
        bool woken = false;  // guarded by the pool's mutex
    };

    void enqueue(std::function<void()> job);
    void runJobs(Idle& idle);
    // The idle thread to wake, told so; none when every thread is awake. Under mutex_.
    Idle* takeIdle();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // Threads waiting for work, the one that went idle last at the back.
    std::vector<Idle*> idle_;
    std::size_t waking_ = 0;  // threads woken that have not yet looked for work
    bool stopping_ = false;
    std::vector<std::unique_ptr<Idle>> slots_;
    std::vector<std::thread> threads_;
};

}  // namespace tandrel
