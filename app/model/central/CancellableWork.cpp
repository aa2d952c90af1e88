#include "app/model/central/CancellableWork.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace tandrel::model {

namespace {

void lowerThisThread(CancellableWork::Priority priority) {
    // Niceness is per thread on Linux; raising it needs no privilege, and a refusal
    // only leaves the work at normal priority.
    const int niceness = priority == CancellableWork::Priority::utility ? 5 : 10;
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
}

}  // namespace

CancellableWork::~CancellableWork() {
    for (auto& [generation, running] : running_)
        running->thread.request_stop();
    // Joined here, while the object is whole: a finishing thread may still post its
    // clean-up, which is dropped with the object.
    running_.clear();
}

void CancellableWork::start(Priority priority, Operation operation) {
    if (closed_) return;
    if (current_ != 0) {
        setCancelling(true);
        running_.at(current_)->thread.request_stop();
    }
    setCancelling(false);
    const std::uint64_t generation = ++lastGeneration_;
    auto running = std::make_unique<Running>();
    running->thread = std::jthread(
        [this, generation, priority, operation = std::move(operation)](std::stop_token token) {
            lowerThisThread(priority);
            operation(token);
            QMetaObject::invokeMethod(
                this, [this, generation] { finished(generation); }, Qt::QueuedConnection);
        });
    running_.emplace(generation, std::move(running));
    current_ = generation;
    Q_EMIT taskChanged();
}

void CancellableWork::cancel() {
    if (current_ == 0) return;
    setCancelling(true);
    running_.at(current_)->thread.request_stop();
}

void CancellableWork::close() {
    closed_ = true;
    for (auto& [generation, running] : running_)
        running->thread.request_stop();
}

void CancellableWork::finished(std::uint64_t generation) {
    running_.erase(generation);  // the thread has returned from the operation; joining is brief
    if (generation != current_) return;
    current_ = 0;
    setCancelling(false);
    Q_EMIT taskChanged();
}

void CancellableWork::setCancelling(bool value) {
    if (isCancelling_ == value) return;
    isCancelling_ = value;
    Q_EMIT isCancellingChanged();
}

}  // namespace tandrel::model
