#pragma once
// The listening computer's record of who may connect and of the one pairing code on
// offer. A plain value with no locking of its own: its owner keeps it under a lock
// (DeskBox) and never holds that across a network wait.

#include "core/util/Date.hpp"
#include "core/util/JSONCoding.hpp"
#include "platform/crypto/SecureBytes.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct PairingDesk {
    struct Device {
        enum class Kind { phone, mac };

        std::string name;    // the name the device gave when it paired
        SecureBytes secret;  // the device secret made at pairing (32 bytes)
        Kind kind = Kind::phone;

        // Handshake::deviceID of the secret: 32 lower-case hexadecimal characters.
        std::string id() const;

        static std::string rawValue(Kind kind);  // "phone", "mac"
        static std::optional<Kind> kindFromRawValue(std::string_view text);
        // The name of the system symbol that pictures the kind.
        static std::string symbol(Kind kind);

        // {"name", "secret" (base64), "kind"}, all three required.
        JSON encode(const JSONEncoding& encoding) const;
        static Device decode(const JSONDecoding& decoding);

        friend bool operator==(const Device&, const Device&) = default;
    };

    // Why a handshake was turned away: the sentence for the device that was refused
    // (it travels in the "refused" message) and the one for the computer's own log.
    class Refusal : public std::exception {
    public:
        enum class Kind {
            notPairing,
            codeExpired,
            busy,
            wrongCode,
            interrupted,
            unknownDevice,
            needsNewerApp
        };

        explicit Refusal(Kind kind);
        Kind kind() const { return kind_; }
        // The case's own name, as it travels on the wire.
        std::string rawValue() const;
        static std::optional<Kind> fromRawValue(std::string_view text);
        std::string description() const;
        std::string seenFromTheComputer() const;
        const char* what() const noexcept override { return sentence_.c_str(); }

        friend bool operator==(const Refusal& a, const Refusal& b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
        std::string sentence_;
    };

    std::vector<Device> devices;          // oldest first
    std::optional<std::string> liveCode;  // normalised; absent when none is offered
    std::optional<Date> codeIssuedAt;
    bool codeInUse = false;  // a pairing is running with liveCode

    PairingDesk() = default;
    explicit PairingDesk(std::vector<Device> devices) : devices(std::move(devices)) {}

    // Offers `code` (normalised) from `now`, replacing any earlier code, even one in use.
    void offerCode(std::string_view code, Date now);
    void retireCode();
    // The live code for a pairing that starts now; throws notPairing, codeExpired
    // (retiring the code) or busy.
    std::string claimCode(Date now);
    // Records a newly paired device: retires the code and replaces any device of the
    // same name and kind.
    void add(Device device);
    // The first device whose ID matches (as lower-case text), or nothing.
    std::optional<Device> device(std::string_view withID) const;
    // Removes every device holding the same secret, whatever its name.
    void forget(const Device& device);
};

}  // namespace tandrel
