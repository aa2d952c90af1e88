/*
 * Publishes, browses and resolves network services through the DNS-SD C API. Advertising and
 * browsing each start an operation whose context pointer is a heap-allocated state, then wrap both
 * in a Holding, whose Watched waits on the operation's socket on the shared queue; the C callbacks
 * cast the context back and run on that queue. Resolving does not use the queue: it pumps its own
 * operations on the calling thread, first for host and port, then for addresses, all against one
 * deadline. In both styles the state has to outlive the operation that points at it.
 */
#include "transfer/AvahiDiscovery.hpp"

#include "core/wording/LocalizedText.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>

#include <cstdlib>
#include <future>
#include <mutex>

namespace tandrel {
namespace {

std::string failureText(DNSServiceErrorType error) {
    if (error == kDNSServiceErr_Unknown || error == kDNSServiceErr_NotInitialized)
        return localized(
            "Computers on the network cannot be found, because the system's discovery "
            "service (Avahi) is not answering.");
    return localized("Finding computers on the network failed (DNS-SD error %@).",
                     {std::to_string(error)});
}

// One DNS-SD operation whose socket the queue watches: each time it is readable the
// library is asked to deliver what came, which calls the operation's callback on the
// queue's thread. Destroying it stops the watch on the queue before the operation is
// released, so no callback runs afterwards.
class Watched final : public ServiceDiscovery::Handle {
public:
    // Blocks until the queue has armed the first wait. The promise lives on this stack and the
    // posted step refers to it, so the wait is also what keeps that reference valid. Calling this
    // on the queue's own thread would wait for a step that cannot start.
    Watched(std::shared_ptr<NetworkQueue> queue, DNSServiceRef ref)
        : queue_(std::move(queue)), ref_(ref) {
        std::promise<void> started;
        auto done = started.get_future();
        asio::post(queue_->context(), [this, &started] {
            socket_ = std::make_unique<asio::posix::stream_descriptor>(queue_->context(),
                                                                       DNSServiceRefSockFD(ref_));
            watch();
            started.set_value();
        });
        done.get();
    }

    // Like the constructor, this waits for a step on the queue, so a handle must not be destroyed
    // from inside one of its own callbacks.
    ~Watched() override {
        std::promise<void> stopped;
        auto done = stopped.get_future();
        asio::post(queue_->context(), [this, &stopped] {
            asio::error_code ignored;
            socket_->cancel(ignored);
            // The library owns the descriptor and closes it itself.
            static_cast<void>(socket_->release());
            socket_.reset();
            // Comes last because it closes the descriptor, which asio must have let go of by then.
            DNSServiceRefDeallocate(ref_);
            stopped.set_value();
        });
        done.get();
    }

private:
    // One async_wait reports one readiness, so the handler arms the next wait itself.
    // DNSServiceProcessResult blocks when nothing has arrived, which is why it is called after the
    // socket turned readable.
    void watch() {
        socket_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [this](asio::error_code error) {
                                // A cancelled wait arrives with an error, and testing that first
                                // returns before a member is read.
                                if (error || !socket_) return;
                                if (DNSServiceProcessResult(ref_) != kDNSServiceErr_NoError)
                                    return;  // the daemon went away: nothing more comes
                                watch();
                            });
    }

    // Shared, so the context still exists when the destructor posts its last step.
    std::shared_ptr<NetworkQueue> queue_;
    // Owned from construction on: the destructor releases it.
    DNSServiceRef ref_;
    // Created, used and reset on the queue's thread, so it needs no lock.
    std::unique_ptr<asio::posix::stream_descriptor> socket_;
};

// A handle that keeps its callback's state alive as long as the watch runs.
template <class State>
class Holding final : public ServiceDiscovery::Handle {
public:
    // The library already holds the raw address of the state as its context. Moving the unique_ptr
    // does not move the object, so that address stays valid.
    Holding(std::unique_ptr<State> state, std::shared_ptr<NetworkQueue> queue, DNSServiceRef ref)
        : state_(std::move(state)), watched_(std::make_unique<Watched>(std::move(queue), ref)) {}
    // The watch has to end before the state goes, since a callback writes into the state. The
    // declaration order of the members gives the same sequence.
    ~Holding() override { watched_.reset(); }

private:
    std::unique_ptr<State> state_;
    std::unique_ptr<Watched> watched_;
};

// Context of a registration. `failed` may be empty and is tested before it is called.
struct Advertising {
    std::function<void(const std::string&)> failed;
};

// Context of a browse. `found` is the running list that single add and remove events are applied
// to, and `changed` receives a copy of the whole of it.
struct Browsing {
    std::string type;
    std::function<void(std::vector<ServiceDiscovery::Service>)> changed;
    std::vector<ServiceDiscovery::Service> found;
};

// A successful registration is not reported to the caller; an error arriving after advertise()
// returned is passed on here.
void registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*,
                const char*, void* context) {
    auto* state = static_cast<Advertising*>(context);
    if (error != kDNSServiceErr_NoError && state->failed) state->failed(failureText(error));
}

// Applies one event to the list and reports once the library says that no more are queued: three
// services arriving in one burst give one call with all three. The interface is not recorded, so a
// service seen on two interfaces is listed twice, and a removal takes out one entry.
void browsed(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
             const char* name, const char* type, const char* domain, void* context) {
    auto* state = static_cast<Browsing*>(context);
    if (error != kDNSServiceErr_NoError) return;
    // Carries the type the browse was asked for, not the one the library reports.
    ServiceDiscovery::Service service{name, state->type, domain};
    if (flags & kDNSServiceFlagsAdd) {
        state->found.push_back(std::move(service));
    } else {
        const auto gone = std::find(state->found.begin(), state->found.end(), service);
        if (gone != state->found.end()) state->found.erase(gone);
    }
    static_cast<void>(type);
    if (!(flags & kDNSServiceFlagsMoreComing)) state->changed(state->found);
}

// Waits on a DNS-SD operation's socket until `finished` says so or time runs out.
template <class Finished>
void pump(DNSServiceRef ref, std::chrono::steady_clock::time_point deadline, Finished finished) {
    // Can return with `finished` still false, after a timeout, a poll failure or a library error,
    // so callers judge the outcome by their own state.
    pollfd watched{DNSServiceRefSockFD(ref), POLLIN, 0};
    while (!finished()) {
        // Worked out again on each turn, so time spent on earlier events or interrupted polls
        // counts. The cast truncates: less than a millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if (DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) return;
    }
}

// `done` means that an answer came, even a failed one; an empty `host` is how resolve() recognises
// failure.
struct Resolution {
    bool done = false;
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t interface = 0;
};

void resolved(DNSServiceRef, DNSServiceFlags, uint32_t interface, DNSServiceErrorType error,
              const char*, const char* host, uint16_t port, uint16_t, const unsigned char*,
              void* context) {
    auto* state = static_cast<Resolution*>(context);
    state->done = true;
    if (error != kDNSServiceErr_NoError || !host) return;
    state->host = host;
    // The port arrives in network byte order: 8080 is sent as the bytes 1F 90, which a
    // little-endian machine would read as 36895 without the swap.
    state->port = ntohs(port);
    state->interface = interface;
}

struct Addresses {
    bool done = false;
    std::vector<asio::ip::address> found;
};

// Collects the addresses of one record type. The length must be exactly 4 or 16 before the
// fixed-size copy, so a record of another size is skipped.
void answered(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
              const char*, uint16_t type, uint16_t, uint16_t length, const void* data, uint32_t,
              void* context) {
    auto* state = static_cast<Addresses*>(context);
    if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd)) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (type == kDNSServiceType_A && length == 4) {
            asio::ip::address_v4::bytes_type raw{};
            std::copy(bytes, bytes + 4, raw.begin());
            state->found.push_back(asio::ip::address_v4(raw));
        } else if (type == kDNSServiceType_AAAA && length == 16) {
            asio::ip::address_v6::bytes_type raw{};
            std::copy(bytes, bytes + 16, raw.begin());
            state->found.push_back(asio::ip::address_v6(raw));
        }
    }
    // Also reached on an error, so a failed lookup need not hold pump() until the deadline.
    if (!(flags & kDNSServiceFlagsMoreComing)) state->done = true;
}

}  // namespace

AvahiDiscovery::AvahiDiscovery() : queue_(NetworkQueue::make()) {
    // The compatibility library otherwise warns on standard error at every use.
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
}

// `name[end]` is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx) the cut
// would fall inside a character, so it moves back. With 62 ASCII letters and a two-byte "é", byte
// 63 is a continuation and byte 62 is not, so 62 bytes are kept.
std::string AvahiDiscovery::instanceName(const std::string& name) {
    if (name.size() <= maximumNameBytes) return name;
    std::size_t end = maximumNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// Takes the port in host order. An immediate refusal throws DiscoveryError; a later one goes to
// `failed` on the queue's thread.
std::unique_ptr<ServiceDiscovery::Handle> AvahiDiscovery::advertise(
    const std::string& name, const std::string& type, std::uint16_t port,
    std::function<void(const std::string&)> failed) {
    auto state = std::make_unique<Advertising>(Advertising{std::move(failed)});
    DNSServiceRef ref = nullptr;
    const auto error =
        DNSServiceRegister(&ref, 0, 0, instanceName(name).c_str(), type.c_str(), nullptr, nullptr,
                           htons(port), 0, nullptr, registered, state.get());
    if (error != kDNSServiceErr_NoError) throw DiscoveryError(failureText(error));
    return std::make_unique<Holding<Advertising>>(std::move(state), queue_, ref);
}

std::unique_ptr<ServiceDiscovery::Handle> AvahiDiscovery::browse(
    const std::string& type, std::function<void(std::vector<Service>)> changed) {
    auto state = std::make_unique<Browsing>(Browsing{type, std::move(changed), {}});
    DNSServiceRef ref = nullptr;
    const auto error = DNSServiceBrowse(&ref, 0, 0, type.c_str(), nullptr, browsed, state.get());
    if (error != kDNSServiceErr_NoError) throw DiscoveryError(failureText(error));
    return std::make_unique<Holding<Browsing>>(std::move(state), queue_, ref);
}

// Blocks the caller for about `timeLimit` at most, shared by up to three operations, and reports
// failure as an empty list instead of throwing.
std::vector<asio::ip::tcp::endpoint> AvahiDiscovery::resolve(const Service& service,
                                                             std::chrono::milliseconds timeLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    Resolution resolution;
    DNSServiceRef ref = nullptr;
    if (DNSServiceResolve(&ref, 0, 0, service.name.c_str(), service.type.c_str(),
                          service.domain.c_str(), resolved, &resolution) != kDNSServiceErr_NoError)
        return {};
    pump(ref, deadline, [&] { return resolution.done; });
    DNSServiceRefDeallocate(ref);
    // Covers both a timeout and an error answer, as each leaves the host empty.
    if (resolution.host.empty()) return {};

    std::vector<asio::ip::tcp::endpoint> endpoints;
    // IPv6 is asked for when IPv4 gave no address. If the first lookup used up the deadline, the
    // second pump() returns at once.
    for (const auto type : {kDNSServiceType_A, kDNSServiceType_AAAA}) {
        Addresses addresses;
        if (DNSServiceQueryRecord(&ref, 0, resolution.interface, resolution.host.c_str(), type,
                                  kDNSServiceClass_IN, answered,
                                  &addresses) != kDNSServiceErr_NoError)
            continue;
        pump(ref, deadline, [&] { return addresses.done; });
        // Must precede the end of this turn, because the operation holds a pointer to `addresses`.
        DNSServiceRefDeallocate(ref);
        for (const auto& address : addresses.found) {
            // A link-local address such as fe80::1 can exist on several links, so it needs the
            // interface as its scope before a connection can be made.
            if (address.is_v6() && address.to_v6().is_link_local()) {
                auto scoped = address.to_v6();
                scoped.scope_id(resolution.interface);
                endpoints.emplace_back(scoped, resolution.port);
            } else {
                endpoints.emplace_back(address, resolution.port);
            }
        }
        if (!endpoints.empty()) break;
    }
    return endpoints;
}

}  // namespace tandrel
