#include "transfer/NetworkQueue.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <optional>
#include <thread>

namespace tandrel {

struct NetworkQueue::State {
    asio::io_context context{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        context.get_executor()};
    std::thread thread;
};

std::shared_ptr<NetworkQueue> NetworkQueue::make() {
    return std::shared_ptr<NetworkQueue>(new NetworkQueue());
}

NetworkQueue::NetworkQueue() : state_(std::make_unique<State>()) {
    state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

NetworkQueue::~NetworkQueue() {
    state_->work.reset();
    // Whatever is still pending belongs to links that are gone; their waiters (if
    // any) see their operation abandoned.
    state_->context.stop();
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // Let go on the queue's own thread: it cannot wait for itself, and its state
        // must outlive the run it is still inside.
        state_->thread.detach();
        static_cast<void>(state_.release());
    } else {
        state_->thread.join();
    }
}

asio::io_context& NetworkQueue::context() {
    return state_->context;
}

bool NetworkQueue::isCurrent() const {
    return state_->context.get_executor().running_in_this_thread();
}

}  // namespace tandrel
