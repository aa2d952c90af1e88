/*
 * One mutex and one condition variable serve both directions: start() hands over job_ and sets
 * running_, run() takes the job, calls it unlocked and clears running_, and wait() sleeps until
 * then.
 */
#include "transfer/RelayThread.hpp"

#include <utility>

namespace tandrel {

RelayThread::RelayThread() : thread_([this] { run(); }) {}

RelayThread::~RelayThread() {
    wait();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RelayThread::start(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
        running_ = true;
    }
    changed_.notify_all();
}

void RelayThread::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_; });
}

void RelayThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || job_; });
        if (!job_) return;
        // Leaves job_ empty so that the next wait sleeps. The local copy and its captures are
        // destroyed before the lock is released to a waiter.
        auto job = std::exchange(job_, nullptr);
        lock.unlock();
        job();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace tandrel
