#pragma once
// The listening side of the handshake over a started transport: "hello", the peer's
// "pair" or "connect", "ready", the pairing rounds when pairing, the peer's "proof"
// and "welcome". It consults and changes the desk only under the desk's lock, sends
// "refused" where the protocol says so and reports what happened to the desk's code.
//
// It sets no time limit of its own: the caller closes the transport when its deadline
// passes, which makes the waiting step fail (while pairing, as an interrupted pairing).

#include "core/util/Clock.hpp"
#include "transfer/DeskBox.hpp"
#include "transfer/FrameLink.hpp"
#include "transfer/PairingDesk.hpp"
#include "transfer/SecureLink.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tandrel::ServerHandshake {

struct Reports {
    // A pairing proved the code and the device was added; called before "welcome".
    std::function<void(const std::string& name)> paired;
    // A "refused" was sent (or its sending failed); whether this handshake retired the
    // live code.
    std::function<void(const PairingDesk::Refusal& refusal, bool codeRetired)> refused;
};

struct Established {
    PairingDesk::Device device;
    std::shared_ptr<SecureLink> link;  // over the same transport
};

// Throws, after "refused" where the rules call for one: the PairingDesk::Refusal;
// Frame::Error::malformed for an opening without a usable key and nonce or one that
// asks for neither pairing nor connecting (nothing sent, nothing reported); or the
// failure of the transport, the frames or the decoding.
Established establish(const std::shared_ptr<FrameTransport>& transport, DeskBox& desk,
                      const Clock& clock, const Reports& reports);

}  // namespace tandrel::ServerHandshake
