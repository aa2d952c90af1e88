#pragma once
// The listening side of device transfer, on the computer that receives backups from
// paired phones and computers. It advertises itself on the local network, accepts
// connections, lets at most eight handshakes run at once and gives each a deadline,
// keeps the pairing desk behind its lock, records every open session and answers
// remote-destination requests against a destination made for the connected device,
// until the peer goes away. Everything that happens is reported through one callback.
//
// Sessions run on threads of their own and keep the server's state alive: they
// outlive stop() and the owner's reference, and their events still arrive.

#include "core/util/Clock.hpp"
#include "storage/Destination.hpp"
#include "transfer/Alarms.hpp"
#include "transfer/FrameLink.hpp"
#include "transfer/PairingDesk.hpp"
#include "transfer/ServiceDiscovery.hpp"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class TransferServer {
public:
    static constexpr const char* serviceType = "_tandrel._tcp";
    static constexpr std::chrono::seconds handshakeDeadline{20};
    static constexpr int handshakesAtOnce = 8;

    struct Event {
        enum class Kind { listening, paired, refused, connected, finished, failed };
        Kind kind = Kind::listening;
        std::uint16_t port = 0;                       // listening
        std::string name;                             // paired, connected, finished
        std::optional<PairingDesk::Refusal> refusal;  // refused
        bool codeRetired = false;                     // refused
        std::string reason;                           // failed

        static Event listening(std::uint16_t port);
        static Event paired(std::string name);
        static Event refused(PairingDesk::Refusal refusal, bool codeRetired);
        static Event connected(std::string name);
        static Event finished(std::string name);
        static Event failed(std::string reason);
        friend bool operator==(const Event&, const Event&) = default;
    };

    // Makes the destination that serves one device. It is given the device, whose
    // `id()` (its authenticated identity) is what storage is keyed by; its name is for
    // display only. May throw; called from any thread.
    using DestinationFactory =
        std::function<std::shared_ptr<Destination>(const PairingDesk::Device& device)>;

    struct Options {
        std::chrono::milliseconds handshakeDeadline = TransferServer::handshakeDeadline;
        // Where the listener listens; every address by default.
        asio::ip::address listenAddress = asio::ip::address_v6::any();
        // Advertises the listener; none: not advertised.
        std::shared_ptr<ServiceDiscovery> discovery;
        // The handshake watchdog's alarms; none: the boot-time clock on the server's queue.
        std::shared_ptr<Alarms> alarms;
        // The clock pairing codes are judged by.
        const Clock* clock = &Clock::system();
        // The largest part of a body in one frame.
        std::size_t partBytes = Frame::maximumPayloadBytes;
    };

    TransferServer(std::vector<PairingDesk::Device> devices, Options options,
                   DestinationFactory destinationForDevice);
    // Stops listening; open sessions go on.
    ~TransferServer();
    TransferServer(const TransferServer&) = delete;
    TransferServer& operator=(const TransferServer&) = delete;

    // Set before start(); called from any thread, one event at a time. Once this
    // returns, the callback it replaced is neither running nor called again.
    void setOnEvent(std::function<void(const Event&)> onEvent);

    // The desk's devices, copied under its lock.
    std::vector<PairingDesk::Device> pairedDevices() const;
    // True while the desk holds a live code (expiry counts only when it is claimed).
    bool isOfferingCode() const;
    void offerPairing(const std::string& code, Date now);
    void stopPairing();
    // Removes every device holding the device's secret and closes that device's open
    // sessions (each ends with `finished`); returns without waiting for them.
    void forget(const PairingDesk::Device& device);

    // Listens on any port and advertises the service under `name`; `listening` follows.
    // Throws when the listener cannot be made. Startable again after stop().
    void start(const std::string& name);
    // Stops listening and advertising; open sessions and handshakes go on.
    void stop();

    // Serves one started connection to its end: admission, handshake under the
    // deadline, then the session's requests. Never throws; blocks the calling thread.
    void serve(std::shared_ptr<FrameTransport> transport);

    // Open sessions, for tests and the application's status.
    std::size_t openSessions() const;
    // Accepted connections still being served (handshakes and sessions).
    std::size_t connectionsInProgress() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tandrel
