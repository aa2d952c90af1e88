#pragma once
// Service discovery over DNS-SD, through Avahi's compatibility library and the
// system's avahi-daemon. Advertisements and browsers are served on one network
// queue, which watches each one's socket; a found service is resolved to its
// addresses only when a connection is made. An instance name longer than DNS-SD
// allows (63 bytes) is cut at a character boundary.

#include "transfer/NetworkQueue.hpp"
#include "transfer/ServiceDiscovery.hpp"

namespace tandrel {

class AvahiDiscovery final : public ServiceDiscovery {
public:
    static constexpr std::size_t maximumNameBytes = 63;

    AvahiDiscovery();

    std::unique_ptr<Handle> advertise(const std::string& name, const std::string& type,
                                      std::uint16_t port,
                                      std::function<void(const std::string&)> failed) override;
    std::unique_ptr<Handle> browse(const std::string& type,
                                   std::function<void(std::vector<Service>)> changed) override;
    std::vector<asio::ip::tcp::endpoint> resolve(const Service& service,
                                                 std::chrono::milliseconds timeLimit) override;

    // `name` cut to at most `maximumNameBytes` bytes without splitting a character.
    static std::string instanceName(const std::string& name);

private:
    std::shared_ptr<NetworkQueue> queue_;
};

}  // namespace tandrel
