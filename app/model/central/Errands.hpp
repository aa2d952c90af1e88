#pragma once
// The short jobs the model runs off its own thread: creating and opening a backup,
// and the work on key files. Each runs on a thread of its own; a job hands its
// results to the model's thread through the model's gate. The holder joins every job
// when it goes, so none outlives the model.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tandrel::model {

class Errands {
public:
    Errands() = default;
    // Waits for every job still running.
    ~Errands();
    Errands(const Errands&) = delete;
    Errands& operator=(const Errands&) = delete;

    // Starts `job` on a new thread and returns at once.
    void run(std::function<void()> job);
    // How many jobs have not ended yet.
    std::size_t running() const;

private:
    void reapFinished();

    struct Job {
        std::thread thread;
        bool finished = false;
    };
    mutable std::mutex mutex_;
    std::list<Job> jobs_;
};

}  // namespace tandrel::model
