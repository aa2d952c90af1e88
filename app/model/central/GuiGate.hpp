#pragma once
// How work on a worker thread has the model do something on the model's own thread
// and waits for the answer: the call is queued to the model's thread, and the worker
// waits. Closing the gate (the model going away) drops every call still queued; a
// worker waiting on one, or calling later, gets ModelGone instead, so no worker ever
// waits on a thread that is busy joining it.

#include <QObject>
#include <QThread>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace tandrel::model {

class ModelGone : public std::exception {
public:
    const char* what() const noexcept override { return "The model has gone."; }
};

class GuiGate {
public:
    GuiGate() : target_(std::make_unique<QObject>()) {}
    ~GuiGate() { close(); }
    GuiGate(const GuiGate&) = delete;
    GuiGate& operator=(const GuiGate&) = delete;

    // Runs `action` on the gate's thread and gives its result or rethrows what it
    // threw; called on that thread itself, runs it at once.
    template <class Action>
    auto call(Action action) -> std::invoke_result_t<Action> {
        using Result = std::invoke_result_t<Action>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto answer = promise->get_future();
        {
            std::scoped_lock lock(mutex_);
            if (!target_) throw ModelGone();
            if (QThread::currentThread() == target_->thread()) return action();
            QMetaObject::invokeMethod(
                target_.get(),
                [promise, action = std::move(action)]() mutable {
                    try {
                        if constexpr (std::is_void_v<Result>) {
                            action();
                            promise->set_value();
                        } else {
                            promise->set_value(action());
                        }
                    } catch (...) {
                        promise->set_exception(std::current_exception());
                    }
                },
                Qt::QueuedConnection);
            // The queued call alone keeps the promise: when close() drops the call, the
            // promise goes with it and the wait below ends.
            promise.reset();
        }
        try {
            return answer.get();
        } catch (const std::future_error&) {
            throw ModelGone();  // dropped by close()
        }
    }

    // On the gate's thread: drops the queued calls and refuses new ones.
    void close() {
        std::scoped_lock lock(mutex_);
        target_.reset();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<QObject> target_;
};

}  // namespace tandrel::model
