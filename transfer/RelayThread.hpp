#pragma once
// A thread that runs one job at a time for its owner and is kept from job to job, so a
// stream of large frames does not start a thread (and fault in its stack) for each one.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tandrel {

class RelayThread {
public:
    RelayThread();
    // Waits for a job still running, then ends the thread.
    ~RelayThread();
    RelayThread(const RelayThread&) = delete;
    RelayThread& operator=(const RelayThread&) = delete;

    // Runs `job` on the thread; the job must not throw. The previous job must have
    // been waited for.
    void start(std::function<void()> job);
    // Returns once the job has returned.
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool running_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace tandrel
