#pragma once
// A transport that passes every request on and counts them by method, and by method and
// a piece of the address, for checking what requests an operation took against a real
// server.

#include "object-storage/transport/S3Transport.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::testing {

class CountingTransport final : public S3Transport {
public:
    explicit CountingTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        {
            const std::lock_guard lock(mutex_);
            ++counts_[method];
            urls_.emplace_back(method, url);
        }
        return inner_->send(method, url, headers, body, bodyLimit);
    }

    int count(const std::string& method) {
        const std::lock_guard lock(mutex_);
        return counts_[method];
    }
    int count(const std::string& method, const std::string& urlPart) {
        const std::lock_guard lock(mutex_);
        int found = 0;
        for (const auto& [sent, url] : urls_)
            if (sent == method && url.find(urlPart) != std::string::npos) ++found;
        return found;
    }
    void reset() {
        const std::lock_guard lock(mutex_);
        counts_.clear();
        urls_.clear();
    }

private:
    std::shared_ptr<S3Transport> inner_;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<std::pair<std::string, std::string>> urls_;
};

}  // namespace tandrel::testing
