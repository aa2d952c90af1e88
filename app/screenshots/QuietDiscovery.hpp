#pragma once
// A service discovery that advertises nothing and finds nothing: the screenshot run
// shows receiving and browsing for other computers without a word on the network.

#include "transfer/ServiceDiscovery.hpp"

#include <atomic>
#include <cstdint>

namespace tandrel::screenshots {

class QuietDiscovery final : public ServiceDiscovery {
public:
    // Keeps the port it was asked to announce, so the run can tell which one it used.
    std::unique_ptr<Handle> advertise(const std::string&, const std::string&, std::uint16_t port,
                                      std::function<void(const std::string&)>) override {
        announcedPort_ = port;
        return std::make_unique<Handle>();
    }
    // The port of the last announcement; 0 before any.
    std::uint16_t announcedPort() const { return announcedPort_; }
    std::unique_ptr<Handle> browse(const std::string&,
                                   std::function<void(std::vector<Service>)>) override {
        return std::make_unique<Handle>();
    }
    std::vector<asio::ip::tcp::endpoint> resolve(const Service&,
                                                 std::chrono::milliseconds) override {
        return {};
    }

private:
    // Announced from the server's thread, read on the run's.
    std::atomic<std::uint16_t> announcedPort_{0};
};

}  // namespace tandrel::screenshots
