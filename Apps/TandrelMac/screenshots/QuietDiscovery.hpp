#pragma once
// A service discovery that advertises nothing and finds nothing: the screenshot run
// shows receiving and browsing for other computers without a word on the network.

#include "TandrelTransfer/ServiceDiscovery.hpp"

namespace tandrel::screenshots {

class QuietDiscovery final : public ServiceDiscovery {
public:
    std::unique_ptr<Handle> advertise(const std::string&, const std::string&, std::uint16_t,
                                      std::function<void(const std::string&)>) override {
        return std::make_unique<Handle>();
    }
    std::unique_ptr<Handle> browse(const std::string&,
                                   std::function<void(std::vector<Service>)>) override {
        return std::make_unique<Handle>();
    }
    std::vector<asio::ip::tcp::endpoint> resolve(const Service&,
                                                 std::chrono::milliseconds) override {
        return {};
    }
};

}  // namespace tandrel::screenshots
