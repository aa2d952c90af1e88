#pragma once
// A transport that passes every request on and counts them by method, for checking how
// many requests an operation took against a real server.

#include "object-storage/transport/S3Transport.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace tandrel::testing {

class CountingTransport final : public S3Transport {
public:
    explicit CountingTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        {
            const std::lock_guard lock(mutex_);
            ++counts_[method];
        }
        return inner_->send(method, url, headers, body, bodyLimit);
    }

    int count(const std::string& method) {
        const std::lock_guard lock(mutex_);
        return counts_[method];
    }
    void reset() {
        const std::lock_guard lock(mutex_);
        counts_.clear();
    }

private:
    std::shared_ptr<S3Transport> inner_;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
};

}  // namespace tandrel::testing
