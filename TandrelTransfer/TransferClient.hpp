#pragma once
// The connecting side of the peer link: pairing with a Mac by the code it shows, and
// connecting again later with the device secret that pairing produced. Both run the
// handshake over a transport that is already started and hand back the secure link.

#include "TandrelTransfer/FrameLink.hpp"
#include "TandrelTransfer/PairingDesk.hpp"
#include "TandrelTransfer/SecureLink.hpp"
#include "platform/crypto/SecureBytes.hpp"

#include <cstdint>
#include <exception>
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
            refused,         // the Mac refused; its own sentence
            notRecognised,   // the Mac does not know this device
            macNeedsUpdate,  // the Mac's first message is not a version-2 "hello"
            couldNotProve,   // the Mac's proof is missing or wrong
            codeDidNotMatch,
            notACode,
            unexpectedReply  // the Mac's "hello" has no usable nonce or key
        };

        static Error refused(std::string reason);
        static Error notRecognised(std::string mac);
        static Error macNeedsUpdate(std::string mac);
        static Error couldNotProve(std::string mac);
        static Error codeDidNotMatch();
        static Error notACode();
        static Error unexpectedReply();

        Kind kind() const { return kind_; }
        // The Mac's reason (refused) or the Mac's name (the cases that name it).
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
        SecureBytes secret;  // the new device secret; the Mac keeps the same one
        std::shared_ptr<SecureLink> link;
    };

    // Pairs over a started transport, which stays the caller's. `macName` is used only
    // in error sentences. notACode before anything is sent when `code` is not a code;
    // the Mac's refusals and a code mismatch found here become Error; failures of the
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
};

}  // namespace tandrel
