#pragma once
// The one-shot answer of a single helper call. The reply, a connection error and the
// time limit may race; the first to finish hands its result to the waiting caller and
// invalidates the connection (unless it is the reply and the caller keeps the
// connection), and every later finish changes nothing.

#include "helper-protocol/HelperSocket.hpp"

#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tandrel::detail {

template <class T>
class AnswerOnce {
public:
    explicit AnswerOnce(const HelperSocket& connection)
        : continuation_(std::promise<T>()), connection_(connection) {
        answer_ = continuation_->get_future();
    }

    // Where the caller waits for the result.
    std::future<T>& answer() { return answer_; }

    // Finishes with a value or with an error; true when this was the first. With
    // `keepConnection`, a value leaves the connection open: only the exchange that read
    // it may finish so, as nothing waits on the connection then.
    bool finish(std::variant<T, std::exception_ptr> result, bool keepConnection = false) {
        std::optional<std::promise<T>> taken;
        {
            const std::lock_guard guard(lock_);
            taken.swap(continuation_);
        }
        if (!taken) return false;
        if (!keepConnection || !std::holds_alternative<T>(result)) connection_.shutdown();
        if (auto* value = std::get_if<T>(&result)) {
            taken->set_value(std::move(*value));
        } else {
            taken->set_exception(std::get<std::exception_ptr>(result));
        }
        return true;
    }

private:
    std::mutex lock_;
    std::optional<std::promise<T>> continuation_;
    const HelperSocket& connection_;
    std::future<T> answer_;
};

}  // namespace tandrel::detail
