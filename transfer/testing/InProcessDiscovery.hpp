#pragma once
// Service discovery inside one process, for tests: every advertisement made through
// one instance is seen by its browsers at once and resolves to the loopback address.
// Browsers hear of changes on the thread that made them.

#include "transfer/ServiceDiscovery.hpp"

#include <map>
#include <mutex>

namespace tandrel::testing {

class InProcessDiscovery final : public ServiceDiscovery,
                                 public std::enable_shared_from_this<InProcessDiscovery> {
public:
    std::unique_ptr<Handle> advertise(const std::string& name, const std::string& type,
                                      std::uint16_t port,
                                      std::function<void(const std::string&)> failed) override;
    std::unique_ptr<Handle> browse(const std::string& type,
                                   std::function<void(std::vector<Service>)> changed) override;
    std::vector<asio::ip::tcp::endpoint> resolve(const Service& service,
                                                 std::chrono::milliseconds timeLimit) override;

    // Advertises a name with no listener behind it (a computer that is asleep).
    std::unique_ptr<Handle> advertiseNothing(const std::string& name);
    std::size_t browsers() const;
    // Browsers started so far, ended or not.
    std::size_t browsesStarted() const;

private:
    struct Advertised {
        Service service;
        std::uint16_t port;
    };
    struct Browser {
        std::string type;
        std::function<void(std::vector<Service>)> changed;
    };
    void added(int id, Advertised advertised);
    void removed(int id);
    void tell(const std::string& type);
    std::vector<Service> current(const std::string& type) const;

    mutable std::mutex lock_;
    int next_ = 0;
    std::map<int, Advertised> advertised_;
    std::map<int, std::shared_ptr<Browser>> browsers_;
    std::size_t browsesStarted_ = 0;
};

}  // namespace tandrel::testing
