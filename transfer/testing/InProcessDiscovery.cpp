/*
 * Keeps advertisements and browsers in two maps and matches them by service type. A change to the
 * advertisements goes through added() or removed() and then tell(), which sends each browser of
 * that type the full current list, not the difference. lock_ guards the maps and counters and is
 * released before a browser is called, so a callback may call back into the object. Handles hold a
 * shared pointer to the discovery, which must therefore itself be owned by one.
 */
#include "transfer/testing/InProcessDiscovery.hpp"

namespace tandrel::testing {
namespace {

class Leave final : public ServiceDiscovery::Handle {
public:
    explicit Leave(std::function<void()> leave) : leave_(std::move(leave)) {}
    ~Leave() override { leave_(); }

private:
    std::function<void()> leave_;
};

}  // namespace

// Takes no lock itself: the caller must hold lock_, as tell() and browse() do. Services come out
// in the order of their ids, which is the order they were handed out.
std::vector<ServiceDiscovery::Service> InProcessDiscovery::current(const std::string& type) const {
    std::vector<Service> services;
    for (const auto& [id, advertised] : advertised_)
        if (advertised.service.type == type) services.push_back(advertised.service);
    return services;
}

void InProcessDiscovery::tell(const std::string& type) {
    std::vector<std::shared_ptr<Browser>> browsers;
    std::vector<Service> services;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, browser] : browsers_)
            if (browser->type == type) browsers.push_back(browser);
        services = current(type);
    }
    for (const auto& browser : browsers)
        browser->changed(services);
}

void InProcessDiscovery::added(int id, Advertised advertised) {
    // Copied first because advertised is moved from before tell() needs the type.
    const std::string type = advertised.service.type;
    {
        std::lock_guard guard(lock_);
        advertised_.emplace(id, std::move(advertised));
    }
    tell(type);
}

void InProcessDiscovery::removed(int id) {
    std::string type;
    {
        std::lock_guard guard(lock_);
        const auto found = advertised_.find(id);
        if (found == advertised_.end()) return;
        type = found->second.service.type;
        advertised_.erase(found);
    }
    tell(type);
}

std::unique_ptr<ServiceDiscovery::Handle> InProcessDiscovery::advertise(
    const std::string& name, const std::string& type, std::uint16_t port,
    std::function<void(const std::string&)>) {
    int id = 0;
    {
        std::lock_guard guard(lock_);
        id = next_++;
    }
    added(id, Advertised{Service{name, type, "local."}, port});
    return std::make_unique<Leave>([self = shared_from_this(), id] { self->removed(id); });
}

std::unique_ptr<ServiceDiscovery::Handle> InProcessDiscovery::advertiseNothing(
    const std::string& name) {
    // With port 0 browsers still see the service, but resolve() skips it.
    return advertise(name, "_tandrel._tcp", 0, nullptr);
}

std::unique_ptr<ServiceDiscovery::Handle> InProcessDiscovery::browse(
    const std::string& type, std::function<void(std::vector<Service>)> changed) {
    auto browser = std::make_shared<Browser>(Browser{type, std::move(changed)});
    int id = 0;
    std::vector<Service> services;
    {
        std::lock_guard guard(lock_);
        id = next_++;
        // Registering and taking the snapshot under one lock leaves no gap: a service added
        // earlier is in the list, one added later comes through tell().
        browsers_.emplace(id, browser);
        ++browsesStarted_;
        services = current(type);
    }
    // A browser that starts with nothing to see is not called, whereas removing the last service
    // later does call it with an empty list.
    if (!services.empty()) browser->changed(services);
    return std::make_unique<Leave>([self = shared_from_this(), id] {
        std::lock_guard guard(self->lock_);
        self->browsers_.erase(id);
    });
}

std::vector<asio::ip::tcp::endpoint> InProcessDiscovery::resolve(const Service& service,
                                                                 std::chrono::milliseconds) {
    std::lock_guard guard(lock_);
    for (const auto& [id, advertised] : advertised_) {
        if (advertised.service == service && advertised.port != 0)
            return {asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), advertised.port)};
    }
    return {};
}

std::size_t InProcessDiscovery::browsers() const {
    std::lock_guard guard(lock_);
    return browsers_.size();
}

std::size_t InProcessDiscovery::browsesStarted() const {
    std::lock_guard guard(lock_);
    return browsesStarted_;
}

}  // namespace tandrel::testing
