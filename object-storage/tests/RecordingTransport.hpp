#pragma once
// A transport that records every request and answers from a script, for checking the
// exact requests a destination sends and how it reads each answer.

#include "object-storage/transport/S3Transport.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::testing {

struct RecordedRequest {
    std::string method;
    std::string url;
    HTTPHeaders headers;
    std::vector<std::uint8_t> body;
    std::size_t bodyLimit = 0;
};

class RecordingTransport final : public S3Transport {
public:
    // Answers the next request; when the script is empty, 200 with no body.
    void answer(int status, std::string body = {}, HTTPHeaders headers = {}) {
        const std::lock_guard lock(mutex_);
        script_.push_back([=](const RecordedRequest&) {
            return S3Response(status, {headers.begin(), headers.end()},
                              std::vector<std::uint8_t>(body.begin(), body.end()));
        });
    }
    void fail(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        script_.push_back(
            [=](const RecordedRequest&) -> S3Response { std::rethrow_exception(error); });
    }

    // Cuts a scripted body at the request's limit as the real transport does.
    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        const std::lock_guard lock(mutex_);
        requests.push_back({method, url, headers, {body.begin(), body.end()}, bodyLimit});
        if (script_.empty()) return S3Response(200, {}, {});
        auto next = std::move(script_.front());
        script_.pop_front();
        S3Response response = next(requests.back());
        const bool success = response.status >= 200 && response.status < 300;
        const std::size_t limit = success ? bodyLimit : S3Transport::errorBodyLimit;
        if (response.body.size() > limit) {
            response.body.resize(limit);
            response.cut = true;
        }
        return response;
    }

    std::vector<RecordedRequest> requests;

private:
    std::mutex mutex_;
    std::deque<std::function<S3Response(const RecordedRequest&)>> script_;
};

}  // namespace tandrel::testing
