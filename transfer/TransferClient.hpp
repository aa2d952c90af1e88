#pragma once
// The connecting side of the peer link: finding computers that receive backups on
// the local network, pairing with one by the code it shows, and connecting again later
// with the device secret that pairing produced. Each hands back the secure link, on
// which a RemoteDestination then sends its requests.
//
// A client holds its own network queue, on which every connection it opens runs, and
// the service discovery it browses with. Any number of browsers, pairings and
// connections may use one client at a time.

#include "platform/crypto/SecureBytes.hpp"
#include "transfer/FrameLink.hpp"
#include "transfer/NetworkQueue.hpp"
#include "transfer/PairingDesk.hpp"
#include "transfer/RemoteDestination.hpp"
#include "transfer/SecureLink.hpp"
#include "transfer/ServiceDiscovery.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class TransferClient {
public:
    class Error : public std::exception {
    public:
        enum class Kind {
            refused,         // the computer refused; its own sentence
            notRecognised,   // the computer does not know this device
            macNeedsUpdate,  // the computer's first message is not a version-2 "hello"
            couldNotProve,   // the computer's proof is missing or wrong
            codeDidNotMatch,
            notACode,
            unexpectedReply  // the computer's "hello" has no usable nonce or key
        };

        static Error refused(std::string reason);
        static Error notRecognised(std::string mac);
        static Error macNeedsUpdate(std::string mac);
        static Error couldNotProve(std::string mac);
        static Error codeDidNotMatch();
        static Error notACode();
        static Error unexpectedReply();

        Kind kind() const { return kind_; }
        // The computer's reason (refused) or the computer's name (the cases that name it).
        const std::string& detail() const { return detail_; }
        std::string description() const;
        const char* what() const noexcept override { return sentence_.c_str(); }

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.detail_ == b.detail_;
        }

    private:
        Error(Kind kind, std::string detail);
        Kind kind_;
        std::string detail_;
        std::string sentence_;
    };

    struct Paired {
        SecureBytes secret;  // the new device secret; the computer keeps the same one
        std::shared_ptr<SecureLink> link;
    };

    // One computer seen on the network, identified by the name it advertises.
    struct FoundComputer {
        std::string name;
        ServiceDiscovery::Service endpoint;  // resolved to addresses when connecting
        const std::string& id() const { return name; }
        friend bool operator==(const FoundComputer& a, const FoundComputer& b) {
            return a.name == b.name;
        }
    };

    // How long resolving a found computer to addresses may take.
    static constexpr std::chrono::seconds resolveTimeLimit{5};

    explicit TransferClient(std::shared_ptr<ServiceDiscovery> discovery);

    // Browses for computers receiving backups; `found` receives the whole list after
    // every change, in no set order, on the discovery's thread. Browsing lasts as long
    // as the handle.
    std::unique_ptr<ServiceDiscovery::Handle> browse(
        std::function<void(std::vector<FoundComputer>)> found) const;
    // Opens a connection to `mac` and pairs; the link is closed again on failure.
    // notACode after the connection opened, before anything is sent.
    Paired pair(const FoundComputer& mac, std::string_view code, std::string_view deviceName,
                PairingDesk::Device::Kind as) const;
    // Opens a connection to `mac` and connects with the stored secret.
    std::shared_ptr<SecureLink> connect(const FoundComputer& mac,
                                        std::span<const std::uint8_t> secret) const;
    // A remote destination over `link`, with a new random identifier.
    static std::shared_ptr<RemoteDestination> destination(
        std::shared_ptr<FrameLink> link, std::size_t partBytes = Frame::maximumPayloadBytes);

    // Pairs over a started transport, which stays the caller's. `macName` is used only
    // in error sentences. notACode before anything is sent when `code` is not a code;
    // the computer's refusals and a code mismatch found here become Error; failures of the
    // transport, frames and cryptography pass unchanged.
    static Paired pair(const std::shared_ptr<FrameTransport>& over, std::string_view macName,
                       std::string_view code, std::string_view deviceName,
                       PairingDesk::Device::Kind as);
    // Connects as an already paired device holding `secret`.
    static std::shared_ptr<SecureLink> connect(const std::shared_ptr<FrameTransport>& over,
                                               std::string_view macName,
                                               std::span<const std::uint8_t> secret);

private:
    struct Purpose {
        bool pairing = false;
        std::vector<std::uint8_t> bits;  // pairing
        std::string name;                // pairing
        PairingDesk::Device::Kind kind = PairingDesk::Device::Kind::phone;
        SecureBytes secret;  // connecting
    };
    static Paired handshake(const Purpose& purpose, const std::shared_ptr<FrameTransport>& over,
                            const std::string& macName);
    // A started link to the computer; the link's error when none of its addresses
    // answers.
    std::shared_ptr<FrameTransport> open(const FoundComputer& mac) const;

    std::shared_ptr<ServiceDiscovery> discovery_;
    std::shared_ptr<NetworkQueue> queue_;
};

}  // namespace tandrel
