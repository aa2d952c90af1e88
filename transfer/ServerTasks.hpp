#pragma once
// The threads a transfer server runs its connections on. Finished ones are joined as
// new ones start; the rest are joined when the server's state goes, except the
// thread that lets it go, which cannot wait for itself.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tandrel {

class ServerTasks {
public:
    ServerTasks() = default;
    ServerTasks(const ServerTasks&) = delete;
    ServerTasks& operator=(const ServerTasks&) = delete;
    ~ServerTasks() { joinAll(); }

    void spawn(std::function<void()> work) {
        std::lock_guard guard(lock_);
        for (auto task = running_.begin(); task != running_.end();) {
            if (*task->done) {
                task->thread.join();
                task = running_.erase(task);
            } else {
                ++task;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        running_.push_back(Task{std::thread([work = std::move(work), done]() mutable {
                                    work();
                                    work = nullptr;
                                    *done = true;
                                }),
                                done});
    }

    // Threads whose work has not finished.
    std::size_t running() {
        std::lock_guard guard(lock_);
        std::size_t count = 0;
        for (const auto& task : running_)
            if (!*task.done) ++count;
        return count;
    }

    void joinAll() {
        std::list<Task> tasks;
        {
            std::lock_guard guard(lock_);
            tasks.swap(running_);
        }
        for (auto& task : tasks) {
            if (!task.thread.joinable()) continue;
            if (task.thread.get_id() == std::this_thread::get_id()) {
                task.thread.detach();
            } else {
                task.thread.join();
            }
        }
    }

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock_;
    std::list<Task> running_;
};

}  // namespace tandrel
