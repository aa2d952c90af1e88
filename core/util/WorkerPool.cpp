#include "core/util/WorkerPool.hpp"

#include <algorithm>

namespace tandrel {

namespace {
// The pool whose thread this is, so work can tell it is already on a worker.
thread_local const WorkerPool* currentPool = nullptr;
}  // namespace

WorkerPool::WorkerPool(std::size_t threadCount) {
    const std::size_t count = std::max<std::size_t>(threadCount, 1);
    threads_.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        threads_.emplace_back([this] { runJobs(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool WorkerPool::isWorkerThread() const {
    return currentPool == this;
}

void WorkerPool::enqueue(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::runJobs() {
    currentPool = this;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();  // packaged_task keeps exceptions in the future
    }
}

}  // namespace tandrel
