#include "app/model/central/Errands.hpp"

namespace tandrel::model {

Errands::~Errands() {
    std::list<Job> jobs;
    {
        std::scoped_lock lock(mutex_);
        jobs.swap(jobs_);
    }
    for (Job& job : jobs)
        if (job.thread.joinable()) job.thread.join();
}

void Errands::reapFinished() {
    // Called with the mutex held; a finished job's thread has returned or is returning.
    for (auto job = jobs_.begin(); job != jobs_.end();) {
        if (job->finished) {
            job->thread.join();
            job = jobs_.erase(job);
        } else {
            ++job;
        }
    }
}

void Errands::run(std::function<void()> job) {
    std::scoped_lock lock(mutex_);
    reapFinished();
    Job& entry = jobs_.emplace_back();
    entry.thread = std::thread([this, &entry, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // A job reports its own outcome; anything left over (the model going
            // away in the middle) ends it quietly.
        }
        std::scoped_lock done(mutex_);
        entry.finished = true;
    });
}

std::size_t Errands::running() const {
    std::scoped_lock lock(mutex_);
    std::size_t count = 0;
    for (const Job& job : jobs_)
        if (!job.finished) ++count;
    return count;
}

}  // namespace tandrel::model
