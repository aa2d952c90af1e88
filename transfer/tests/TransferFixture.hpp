#pragma once
// A receiving computer on the loopback address for the transfer tests: a transfer
// server that stores each device's files in a folder named by the device's identity,
// found through in-process discovery, with its events recorded in order and its
// handshake watchdog on a driven clock.

#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "transfer/PairedComputer.hpp"
#include "transfer/TransferClient.hpp"
#include "transfer/TransferServer.hpp"
#include "transfer/testing/DrivenAlarms.hpp"
#include "transfer/testing/InProcessDiscovery.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tandrel::testing {

using Event = TransferServer::Event;

class EventLog {
public:
    void add(const Event& event) {
        std::lock_guard guard(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until `count` events have come (at most a minute, which only a fault
    // reaches, however loaded the machine); all of them so far.
    std::vector<Event> waitFor(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::minutes(1), [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<Event> now() {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

inline const std::string macName = "Study Mac";
inline const Date pairingTime(700'000'000);

class ReceivingComputer {
public:
    explicit ReceivingComputer(std::vector<PairingDesk::Device> devices = {},
                               std::size_t partBytes = Frame::maximumPayloadBytes)
        : clock(pairingTime) {
        TransferServer::Options options;
        options.listenAddress = asio::ip::address_v4::loopback();
        options.discovery = discovery;
        options.alarms = alarms;
        options.clock = &clock;
        options.partBytes = partBytes;
        server = std::make_unique<TransferServer>(
            std::move(devices), options, [this](const PairingDesk::Device& device) {
                return std::make_shared<LocalFolderDestination>(
                    DestinationID(UUID::random()), DestinationKind::localFolder(),
                    storageOf(device), std::nullopt,
                    LocalFolderDestination::Preparation::preparing);
            });
        server->setOnEvent([this](const Event& event) {
            if (event.kind == Event::Kind::listening) {
                std::lock_guard guard(portLock_);
                port = event.port;
                portChanged_.notify_all();
            } else {
                log.add(event);
            }
        });
    }

    // Sessions outlive the server; their last events must not reach a log that is gone.
    // The connections of a test have ended or are ending: waiting for them keeps a
    // session's thread from outliving the test program.
    ~ReceivingComputer() {
        server->setOnEvent(nullptr);
        server->stop();
        connectionsEnd();
    }
    ReceivingComputer(const ReceivingComputer&) = delete;
    ReceivingComputer& operator=(const ReceivingComputer&) = delete;

    // Waits until every connection accepted has been served to its end (at most a
    // minute, which only a fault reaches, however loaded the machine); whether they
    // all have.
    bool connectionsEnd() const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (server->connectionsInProgress() > 0) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    void start() {
        server->start(macName);
        std::unique_lock guard(portLock_);
        portChanged_.wait_for(guard, std::chrono::minutes(1), [&] { return port != 0; });
        ASSERT_NE(port, 0);
    }

    // Where a device's files are kept: by its identity, never by its name.
    std::string storageOf(const PairingDesk::Device& device) const {
        return folder / ("devices/" + device.id());
    }

    // Starts listening, offers `code` and finds this computer through `client`.
    TransferClient::FoundComputer startOffering(const TransferClient& client,
                                                const std::string& code = "ABCDEF") {
        start();
        server->offerPairing(code, pairingTime);
        return found(client);
    }

    TransferClient::FoundComputer found(const TransferClient& client) const {
        const auto mac = PairedComputer::find(macName, client, std::chrono::minutes(1));
        EXPECT_TRUE(mac);
        return mac.value_or(TransferClient::FoundComputer{});
    }

    TemporaryFolder folder;
    std::shared_ptr<InProcessDiscovery> discovery = std::make_shared<InProcessDiscovery>();
    std::shared_ptr<DrivenAlarms> alarms = std::make_shared<DrivenAlarms>();
    FixedClock clock;
    EventLog log;
    std::uint16_t port = 0;
    std::unique_ptr<TransferServer> server;

private:
    std::mutex portLock_;
    std::condition_variable portChanged_;
};

}  // namespace tandrel::testing
