#pragma once
// Finding computers on the local network: advertising this one's receiving service
// under its name, browsing for others, and turning a found service into addresses at
// connect time. DNS-SD through Avahi (AvahiDiscovery.hpp) in the application; an
// in-process registry in tests (testing/InProcessDiscovery.hpp).

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tandrel {

class ServiceDiscovery {
public:
    // One advertised service as a browser sees it.
    struct Service {
        std::string name;  // the instance name, the advertising computer's name
        std::string type;  // "_tandrel._tcp"
        std::string domain;
        friend bool operator==(const Service&, const Service&) = default;
    };

    // Advertising or browsing lasts as long as its handle.
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    virtual ~ServiceDiscovery() = default;

    // Advertises `name` of `type` on `port` in the default domain, with no TXT record.
    // `failed` receives the reason when the advertisement fails later; it may be
    // called on any thread. Throws DiscoveryError when advertising cannot start.
    virtual std::unique_ptr<Handle> advertise(const std::string& name, const std::string& type,
                                              std::uint16_t port,
                                              std::function<void(const std::string&)> failed) = 0;
    // Browses for `type` in the default domain; `changed` receives the whole current
    // list after every change, in no set order, on the discovery's own thread. A
    // browser that fails reports nothing more. Throws DiscoveryError when browsing
    // cannot start.
    virtual std::unique_ptr<Handle> browse(const std::string& type,
                                           std::function<void(std::vector<Service>)> changed) = 0;
    // The addresses the service can be reached at now, best first; none when it does
    // not resolve within `timeLimit`.
    virtual std::vector<asio::ip::tcp::endpoint> resolve(const Service& service,
                                                         std::chrono::milliseconds timeLimit) = 0;
};

class DiscoveryError : public std::exception {
public:
    explicit DiscoveryError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace tandrel
