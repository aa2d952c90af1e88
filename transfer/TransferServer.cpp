/*
 * Accepts connections on a system-chosen port, advertises that port, and takes each connection
 * through a handshake into a session that serves requests until the link ends. The shared state
 * lives in Core: the queue's thread accepts, then each accepted connection gets a thread of its
 * own that holds a strong reference to Core and runs serve() and runSession(). Turnstile limits
 * handshakes under way, and SessionBook lets forget() find and close a device's open links. The
 * desk, the book, the listener and the event callback each have their own lock.
 */
#include "transfer/TransferServer.hpp"

#include "platform/uuid/UUID.hpp"
#include "transfer/DeskBox.hpp"
#include "transfer/DestinationWire.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/NetworkQueue.hpp"
#include "transfer/ServerHandshake.hpp"
#include "transfer/ServerTasks.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <future>
#include <map>
#include <mutex>

namespace tandrel {
namespace {

using Event = TransferServer::Event;

// Runs `step` on the queue's thread and waits for it; what it throws comes back here.
template <class Step>
void onQueue(NetworkQueue& queue, Step step) {
    // On the queue's own thread the step runs directly; posting it and then waiting would block
    // the only thread that could run it.
    if (queue.isCurrent()) {
        step();
        return;
    }
    std::packaged_task<void()> task(std::move(step));
    auto done = task.get_future();
    asio::post(queue.context(), [&task] { task(); });
    // Waits until the step has run and rethrows whatever it threw, so start() can fail with the
    // error of a bind made on the other thread.
    done.get();
}

// The count of handshakes in progress.
class Turnstile {
public:
    // Turns a caller away at the limit instead of making it wait. Each call that returned true
    // needs exactly one leave(), or a place is lost for good.
    bool enter() {
        std::lock_guard guard(lock_);
        if (inside_ >= TransferServer::handshakesAtOnce) return false;
        ++inside_;
        return true;
    }
    void leave() {
        std::lock_guard guard(lock_);
        --inside_;
    }

private:
    std::mutex lock_;
    int inside_ = 0;
};

// The open sessions: each one's device identity and link, under a random identifier.
class SessionBook {
public:
    struct Entry {
        std::string deviceID;
        std::shared_ptr<SecureLink> link;
    };
    void record(const UUID& session, Entry entry) {
        std::lock_guard guard(lock_);
        open_.emplace(session.uuidString(), std::move(entry));
    }
    // Erasing a session that forget() has already taken out does nothing, so both may remove the
    // same one.
    void remove(const UUID& session) {
        std::lock_guard guard(lock_);
        open_.erase(session.uuidString());
    }
    // Takes out all sessions of one device, which may have several open, and hands their links
    // back so that the caller closes them without holding the lock.
    std::vector<std::shared_ptr<SecureLink>> remove(const std::string& deviceID) {
        std::lock_guard guard(lock_);
        std::vector<std::shared_ptr<SecureLink>> links;
        for (auto entry = open_.begin(); entry != open_.end();) {
            if (Handshake::matches(entry->second.deviceID, deviceID)) {
                links.push_back(entry->second.link);
                entry = open_.erase(entry);
            } else {
                ++entry;
            }
        }
        return links;
    }
    std::size_t count() const {
        std::lock_guard guard(lock_);
        return open_.size();
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, Entry> open_;
};

// Whether a session's next request failed to arrive because the peer went away
// between requests (or this side closed the link), rather than in the middle of a
// frame or with a frame that could not be trusted.
bool isCleanEnd(const std::exception& error) {
    // An error of another type, such as a failed decoding, makes the cast null and so counts as a
    // failure.
    const auto* link = dynamic_cast<const NetworkLink::Error*>(&error);
    return link && link->kind() == NetworkLink::Error::Kind::closed && !link->midFrame();
}

}  // namespace

Event Event::listening(std::uint16_t port) {
    Event event;
    event.kind = Kind::listening;
    event.port = port;
    return event;
}
Event Event::paired(std::string name) {
    Event event;
    event.kind = Kind::paired;
    event.name = std::move(name);
    return event;
}
Event Event::refused(PairingDesk::Refusal refusal, bool codeRetired) {
    Event event;
    event.kind = Kind::refused;
    event.refusal = refusal;
    event.codeRetired = codeRetired;
    return event;
}
Event Event::connected(std::string name) {
    Event event;
    event.kind = Kind::connected;
    event.name = std::move(name);
    return event;
}
Event Event::finished(std::string name) {
    Event event;
    event.kind = Kind::finished;
    event.name = std::move(name);
    return event;
}
Event Event::failed(std::string reason) {
    Event event;
    event.kind = Kind::failed;
    event.reason = std::move(reason);
    return event;
}

struct TransferServer::Core : std::enable_shared_from_this<Core> {
    // Members are initialised in the order they are declared, so queue and options must stay
    // declared before alarms, which reads both.
    Core(std::vector<PairingDesk::Device> devices, Options givenOptions, DestinationFactory factory)
        : queue(NetworkQueue::make()),
          makeDestination(std::move(factory)),
          desk(PairingDesk(std::move(devices))),
          options(std::move(givenOptions)),
          alarms(options.alarms ? options.alarms : std::make_shared<ContinuousAlarms>(queue)) {}

    // Joins in the body, while the other members still exist for threads that are finishing. When
    // a connection's thread drops the last reference, this runs on that very thread, which
    // joinAll() detaches instead of joining.
    ~Core() { tasks.joinAll(); }

    // Events are delivered one at a time, under the lock that setOnEvent() takes, so
    // a callback that was replaced is never running or called afterwards.
    void raise(const Event& event) {
        std::lock_guard guard(eventLock);
        if (onEvent) onEvent(event);
    }

    void acceptNext(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor) {
        // A waiting accept holds only a weak reference, so it does not keep the server's state
        // alive. The acceptor is captured strongly, because it must outlive its own pending
        // operation.
        std::weak_ptr<Core> weak = weak_from_this();
        acceptor->async_accept(
            [weak, acceptor](asio::error_code error, asio::ip::tcp::socket socket) {
                const auto core = weak.lock();
                if (!core) return;
                // Closing the acceptor cancels the accept with this error; that is a deliberate
                // stop and raises no event.
                if (error == asio::error::operation_aborted) return;
                if (error) {
                    // The listener failed; it stays stored until stop().
                    core->raise(Event::failed(error.message()));
                    return;
                }
                auto link = std::make_shared<NetworkLink>(core->queue, std::move(socket));
                // The handshake and session wait on the peer, so they run on a thread of their own
                // and leave the queue free to carry the links' traffic. The strong reference keeps
                // Core alive until the connection ends.
                core->tasks.spawn([core, link] {
                    try {
                        link->start();
                    } catch (...) {
                        link->close();
                        return;
                    }
                    core->serve(link);
                });
                // Listens again as soon as the thread is started, without waiting for this
                // connection's handshake.
                core->acceptNext(acceptor);
            });
    }

    void serve(const std::shared_ptr<FrameTransport>& transport);
    void runSession(const PairingDesk::Device& device, const std::shared_ptr<SecureLink>& link);

    std::shared_ptr<NetworkQueue> queue;
    DestinationFactory makeDestination;
    DeskBox desk;
    Options options;
    std::shared_ptr<Alarms> alarms;
    Turnstile handshakes;
    SessionBook sessions;

    // Guards the two members below, which start() fills and stop() takes away together.
    std::mutex listenerLock;
    std::shared_ptr<asio::ip::tcp::acceptor> listener;
    std::unique_ptr<ServiceDiscovery::Handle> advertisement;

    // Recursive, so a callback that leads to another event on the same thread does not deadlock in
    // raise().
    std::recursive_mutex eventLock;
    std::function<void(const Event&)> onEvent;

    ServerTasks tasks;
};

void TransferServer::Core::serve(const std::shared_ptr<FrameTransport>& transport) {
    // Admission comes before anything is sent, so a connection over the limit is closed without a
    // "refused" or an event.
    if (!handshakes.enter()) {
        transport->close();
        return;
    }
    std::optional<ServerHandshake::Established> established;
    {
        // The deadline runs from admission; only a handshake still under way is cut.
        auto watchdog =
            alarms->after(options.handshakeDeadline, [transport] { transport->close(); });
        ServerHandshake::Reports reports;
        reports.paired = [this](const std::string& name) { raise(Event::paired(name)); };
        reports.refused = [this](const PairingDesk::Refusal& refusal, bool codeRetired) {
            raise(Event::refused(refusal, codeRetired));
        };
        try {
            established = ServerHandshake::establish(transport, desk, *options.clock, reports);
        } catch (...) {
            // Reported by the handshake where a refusal was sent; otherwise silent.
        }
        // The secure link runs over this same transport, so an alarm left armed would close the
        // session that follows.
        watchdog.reset();
    }
    // The place is given back on success and failure alike, and before the session starts, so long
    // sessions do not use up the handshake limit.
    handshakes.leave();
    if (!established) {
        transport->close();
        return;
    }
    runSession(established->device, established->link);
}

void TransferServer::Core::runSession(const PairingDesk::Device& device,
                                      const std::shared_ptr<SecureLink>& link) {
    const UUID session = UUID::random();
    // Recorded before the event, so a callback that asks for openSessions() already counts this
    // one, and forget() can close it from here on.
    sessions.record(session, {device.id(), link});
    raise(Event::connected(device.name));
    // Every way out of the session goes through here. The event comes first, so during its
    // callback the session is still counted as open.
    const auto end = [&](const Event& event) {
        raise(event);
        link->close();
        sessions.remove(session);
    };
    std::shared_ptr<Destination> destination;
    try {
        destination = makeDestination(device);
        // A factory that returns null is treated like one that throws: the session ends with a
        // failed event before any request is read.
        if (!destination) throw std::runtime_error("no storage was made for this device");
    } catch (const std::exception& error) {
        end(Event::failed(error.what()));
        return;
    }
    // The payload memory of each request serves the next one.
    std::vector<std::uint8_t> room;
    for (;;) {
        Frame request;
        try {
            // The buffer moves into the receive, travels on inside the request, and comes back
            // from serve() below for the next pass.
            request = link->receiveReusing(std::move(room));
        } catch (const std::exception& error) {
            end(isCleanEnd(error) ? Event::finished(device.name) : Event::failed(error.what()));
            return;
        }
        try {
            room =
                DestinationWire::serve(std::move(request), *link, *destination, options.partBytes);
        } catch (const std::exception& error) {
            // An exception from serving ends the whole session, not just this request; the loop
            // does not go on to read another frame.
            end(Event::failed(error.what()));
            return;
        }
    }
}

TransferServer::TransferServer(std::vector<PairingDesk::Device> devices, Options options,
                               DestinationFactory destinationForDevice)
    : core_(std::make_shared<Core>(std::move(devices), std::move(options),
                                   std::move(destinationForDevice))) {}

// Ends listening and advertising only. Connections already running hold their own reference to
// Core and continue until their links end.
TransferServer::~TransferServer() {
    stop();
}

void TransferServer::setOnEvent(std::function<void(const Event&)> onEvent) {
    // Waits for a callback running on another thread to return, so a callback must not itself wait
    // for the thread that calls this.
    std::lock_guard guard(core_->eventLock);
    core_->onEvent = std::move(onEvent);
}

std::vector<PairingDesk::Device> TransferServer::pairedDevices() const {
    return core_->desk.copy().devices;
}

bool TransferServer::isOfferingCode() const {
    return core_->desk.with([](PairingDesk& desk) { return desk.liveCode.has_value(); });
}

void TransferServer::offerPairing(const std::string& code, Date now) {
    core_->desk.with([&](PairingDesk& desk) { desk.offerCode(code, now); });
}

void TransferServer::stopPairing() {
    core_->desk.with([](PairingDesk& desk) { desk.retireCode(); });
}

void TransferServer::forget(const PairingDesk::Device& device) {
    // The desk forgets first. In the other order the device could connect again after its links
    // were closed and before it was forgotten.
    core_->desk.with([&](PairingDesk& desk) { desk.forget(device); });
    // Closing makes the session's pending receive fail, and its own thread then raises the final
    // event and leaves runSession().
    for (const auto& link : core_->sessions.remove(device.id()))
        link->close();
}

void TransferServer::start(const std::string& name) {
    auto& core = *core_;
    std::uint16_t port = 0;
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(core.queue->context());
    onQueue(*core.queue, [&] {
        // Port 0 lets the system pick a free port, which is known only after bind() and is read
        // back below for the advertisement and the event.
        const asio::ip::tcp::endpoint endpoint(core.options.listenAddress, 0);
        acceptor->open(endpoint.protocol());
        // Lets an IPv6 listener on the unspecified address take IPv4 connections too. It has to be
        // set before bind().
        if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false));
        acceptor->bind(endpoint);
        acceptor->listen();
        port = acceptor->local_endpoint().port();
        core.acceptNext(acceptor);
    });
    std::unique_ptr<ServiceDiscovery::Handle> advertisement;
    if (core.options.discovery) {
        std::weak_ptr<Core> weak = core_;
        try {
            advertisement = core.options.discovery->advertise(
                name, serviceType, port, [weak](const std::string& reason) {
                    if (const auto strong = weak.lock()) strong->raise(Event::failed(reason));
                });
        } catch (...) {
            // The acceptor is not stored yet, so stop() could not find it; without this close it
            // would go on accepting after start() had failed.
            onQueue(*core.queue, [&] {
                asio::error_code ignored;
                acceptor->close(ignored);
            });
            throw;
        }
    }
    {
        std::lock_guard guard(core.listenerLock);
        core.listener = acceptor;
        core.advertisement = std::move(advertisement);
    }
    // Posted rather than raised here, so the callback does not run inside start() and finds the
    // listener already stored.
    asio::post(core.queue->context(), [weak = std::weak_ptr<Core>(core_), port] {
        if (const auto strong = weak.lock()) strong->raise(Event::listening(port));
    });
}

void TransferServer::stop() {
    auto& core = *core_;
    std::shared_ptr<asio::ip::tcp::acceptor> listener;
    std::unique_ptr<ServiceDiscovery::Handle> advertisement;
    {
        std::lock_guard guard(core.listenerLock);
        // Moving both out under the lock leaves nulls behind, so a second call, such as the
        // destructor's after an explicit stop(), finds nothing to close.
        listener = std::move(core.listener);
        advertisement = std::move(core.advertisement);
    }
    // Withdrawn before the listener closes, so the service is not still advertised on a port that
    // no longer accepts.
    advertisement.reset();
    if (listener) {
        onQueue(*core.queue, [&] {
            asio::error_code ignored;
            listener->close(ignored);
        });
        // The cancelled accept completes on the queue after that; waiting for it here
        // means it never holds the last reference to the server's state, which must
        // not be let go on the queue's own thread.
        onQueue(*core.queue, [] {});
    }
}

// Runs the whole connection on the calling thread and returns when it is over. It is not one of
// the tasks, so connectionsInProgress() does not count it.
void TransferServer::serve(std::shared_ptr<FrameTransport> transport) {
    core_->serve(transport);
}

std::size_t TransferServer::openSessions() const {
    return core_->sessions.count();
}

// Counts accepted connections from the start of their thread, handshakes included, whereas
// openSessions() counts only those that got through the handshake.
std::size_t TransferServer::connectionsInProgress() const {
    return core_->tasks.running();
}

}  // namespace tandrel
