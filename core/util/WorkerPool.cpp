#include "core/util/WorkerPool.hpp"

#include <algorithm>

namespace tandrel {

namespace {
// The pool whose thread this is, so work can tell it is already on a worker.
thread_local const WorkerPool* currentPool = nullptr;
}  // namespace

WorkerPool::WorkerPool(std::size_t threadCount) {
    const std::size_t count = std::max<std::size_t>(threadCount, 1);
    slots_.reserve(count);
    idle_.reserve(count);
    threads_.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        slots_.push_back(std::make_unique<Idle>());
        threads_.emplace_back([this, &idle = *slots_.back()] { runJobs(idle); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (Idle* idle : idle_) {
            idle->woken = true;
            ++waking_;
        }
        idle_.clear();
    }
    for (const auto& slot : slots_)
        slot->wake.notify_one();
    for (std::thread& thread : threads_)
        thread.join();
}

bool WorkerPool::isWorkerThread() const {
    return currentPool == this;
}

WorkerPool::Idle* WorkerPool::takeIdle() {
    // Threads woken and not yet running each take one of the jobs queued.
    if (idle_.empty() || queue_.size() <= waking_) return nullptr;
    Idle* idle = idle_.back();
    idle_.pop_back();
    idle->woken = true;
    ++waking_;
    return idle;
}

void WorkerPool::enqueue(std::function<void()> job) {
    Idle* woken = nullptr;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        // A thread already awake finds the job by itself; only an idle one is woken.
        woken = takeIdle();
    }
    if (woken) woken->wake.notify_one();
}

void WorkerPool::enqueueAll(std::vector<std::function<void()>> jobs) {
    if (jobs.empty()) return;
    Idle* woken = nullptr;
    {
        const std::lock_guard lock(mutex_);
        for (auto& job : jobs)
            queue_.push_back(std::move(job));
        woken = takeIdle();
    }
    if (woken) woken->wake.notify_one();
}

void WorkerPool::runJobs(Idle& idle) {
    currentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            // More work waits: the next idle thread is woken here, not by whoever queued it.
            Idle* next = takeIdle();
            lock.unlock();
            if (next) next->wake.notify_one();
            job();  // packaged_task keeps exceptions in the future
            job = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) return;  // and nothing left to run
        idle.woken = false;
        idle_.push_back(&idle);
        idle.wake.wait(lock, [&] { return idle.woken; });
        --waking_;
    }
}

}  // namespace tandrel
