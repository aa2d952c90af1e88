/*
 * Finds computers through service discovery, opens a link to one and runs the device's half of the
 * handshake on it. Pairing and connecting both reduce their arguments to a Purpose and meet in
 * handshake(), which reads the computer's "hello", sends its own opening, waits for "ready", runs
 * the code rounds when pairing, then exchanges proofs and wraps the transport in a SecureLink. The
 * steps must keep this order, since the keys are derived from what the earlier messages carried.
 * Refusals become Error there, while transport failures pass through.
 */
#include "transfer/TransferClient.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/X25519.hpp"
#include "platform/uuid/UUID.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/HandshakeMessage.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/PairingRounds.hpp"
#include "transfer/TransferServer.hpp"

namespace tandrel {
namespace {

using Error = TransferClient::Error;
using Refusal = PairingDesk::Refusal;

// The computer's first message: anything but a decodable version-2 "hello" means the computer
// runs an older protocol.
HandshakeMessage receiveHello(FrameTransport& link, const std::string& macName) {
    // Receiving stays outside the try, so a broken link is reported as itself and not as a
    // computer that needs an update.
    const Frame frame = link.receive(Frame::Limits::handshake);
    HandshakeMessage hello;
    try {
        hello = HandshakeMessage::decoded(frame.headerText());
    } catch (const DecodingError&) {
        throw Error::macNeedsUpdate(macName);
    }
    if (hello.kind != "hello" || hello.version != Handshake::version)
        throw Error::macNeedsUpdate(macName);
    return hello;
}

// Dereferences hello.key unchecked, so handshake() must have confirmed that it is present. Bytes
// that form no public key and a key the agreement rejects end in the same error, since both came
// in the computer's message.
SymmetricKey agreement(const X25519::PrivateKey& own, const HandshakeMessage& hello) {
    const auto peer = X25519::PublicKey::fromRawRepresentation(*hello.key);
    if (!peer) throw Error::unexpectedReply();
    try {
        return own.sharedSecretFromKeyAgreement(*peer);
    } catch (const CryptoError&) {
        throw Error::unexpectedReply();
    }
}

}  // namespace

TransferClient::Error::Error(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
    // Built after kind_ and detail_ are set, because description() reads both. Keeping the
    // sentence as a member lets the noexcept what() return a pointer without building text.
    sentence_ = description();
}

Error TransferClient::Error::refused(std::string reason) {
    return {Kind::refused, std::move(reason)};
}
Error TransferClient::Error::notRecognised(std::string mac) {
    return {Kind::notRecognised, std::move(mac)};
}
Error TransferClient::Error::macNeedsUpdate(std::string mac) {
    return {Kind::macNeedsUpdate, std::move(mac)};
}
Error TransferClient::Error::couldNotProve(std::string mac) {
    return {Kind::couldNotProve, std::move(mac)};
}
Error TransferClient::Error::codeDidNotMatch() {
    return {Kind::codeDidNotMatch, {}};
}
Error TransferClient::Error::notACode() {
    return {Kind::notACode, {}};
}
Error TransferClient::Error::unexpectedReply() {
    return {Kind::unexpectedReply, {}};
}

std::string TransferClient::Error::description() const {
    switch (kind_) {
        case Kind::refused:
            // Here detail_ is already the computer's own sentence; in the cases below that use it,
            // it is the computer's name, filled in for %@.
            return detail_;
        case Kind::notRecognised:
            return localized(
                "%@ does not recognize this device. Choose Forget, then pair with the "
                "code it shows.",
                {detail_});
        case Kind::macNeedsUpdate:
            return localized("%@ has an older Tandrel. Update it there, then pair again.",
                             {detail_});
        case Kind::couldNotProve:
            return localized(
                "%@ could not prove it is the computer this device paired with, so nothing was "
                "sent.",
                {detail_});
        case Kind::codeDidNotMatch:
            return localized(
                "That code did not match, so it no longer works. Choose Pair a Device on the "
                "computer for a new one.");
        case Kind::notACode:
            return localized("A code is six letters and numbers.");
        case Kind::unexpectedReply:
            return localized("That computer replied with something this version did not expect.");
    }
    return {};
}

TransferClient::TransferClient(std::shared_ptr<ServiceDiscovery> discovery)
    : discovery_(std::move(discovery)), queue_(NetworkQueue::make()) {}

std::unique_ptr<ServiceDiscovery::Handle> TransferClient::browse(
    std::function<void(std::vector<FoundComputer>)> found) const {
    return discovery_->browse(
        TransferServer::serviceType,
        [found = std::move(found)](std::vector<ServiceDiscovery::Service> services) {
            std::vector<FoundComputer> macs;
            // The service is kept beside the name because open() needs it later to resolve
            // addresses.
            for (auto& service : services)
                macs.push_back(FoundComputer{service.name, service});
            found(std::move(macs));
        });
}

std::shared_ptr<FrameTransport> TransferClient::open(const FoundComputer& mac) const {
    const auto addresses = discovery_->resolve(mac.endpoint, resolveTimeLimit);
    if (addresses.empty())
        throw NetworkLink::Error::underlying(
            localized("%@ could not be found on the network.", {mac.name}));
    // Holds the latest failure. The list is not empty here and a pass that does not return either
    // stores its error or throws, so there is a value for the final throw. With three addresses
    // that all fail, the caller sees the third one's error.
    std::optional<NetworkLink::Error> last;
    for (const auto& address : addresses) {
        auto link = std::make_shared<NetworkLink>(queue_, address);
        try {
            link->start();
            return link;
        } catch (const NetworkLink::Error& error) {
            last = error;
        }
    }
    throw *last;
}

TransferClient::Paired TransferClient::pair(const FoundComputer& mac, std::string_view code,
                                            std::string_view deviceName,
                                            PairingDesk::Device::Kind as) const {
    const auto link = open(mac);
    try {
        return pair(link, mac.name, code, deviceName, as);
    } catch (...) {
        // The link was opened here and the caller never received it, so it has to be closed before
        // the error goes on. The static overload leaves the transport open, since there it belongs
        // to the caller.
        link->close();
        throw;
    }
}

std::shared_ptr<SecureLink> TransferClient::connect(const FoundComputer& mac,
                                                    std::span<const std::uint8_t> secret) const {
    const auto link = open(mac);
    try {
        return connect(link, mac.name, secret);
    } catch (...) {
        link->close();
        throw;
    }
}

std::shared_ptr<RemoteDestination> TransferClient::destination(std::shared_ptr<FrameLink> link,
                                                               std::size_t partBytes) {
    return std::make_shared<RemoteDestination>(DestinationID(UUID::random()), std::move(link),
                                               partBytes);
}

TransferClient::Paired TransferClient::pair(const std::shared_ptr<FrameTransport>& over,
                                            std::string_view macName, std::string_view code,
                                            std::string_view deviceName,
                                            PairingDesk::Device::Kind as) {
    // Turned into bits before the handshake begins, so a mistyped code fails without a pairing
    // attempt reaching the computer's desk.
    auto bits = Handshake::bits(code);
    if (!bits) throw Error::notACode();
    Purpose purpose;
    purpose.pairing = true;
    purpose.bits = std::move(*bits);
    purpose.name = std::string(deviceName);
    purpose.kind = as;
    return handshake(purpose, over, std::string(macName));
}

std::shared_ptr<SecureLink> TransferClient::connect(const std::shared_ptr<FrameTransport>& over,
                                                    std::string_view macName,
                                                    std::span<const std::uint8_t> secret) {
    // Leaving pairing false selects the "connect" opening and skips the code rounds. Only the link
    // is returned, as the caller already holds the secret.
    Purpose purpose;
    purpose.secret = SecureBytes(secret);
    return handshake(purpose, over, std::string(macName)).link;
}

TransferClient::Paired TransferClient::handshake(const Purpose& purpose,
                                                 const std::shared_ptr<FrameTransport>& over,
                                                 const std::string& macName) {
    FrameTransport& link = *over;
    try {
        const HandshakeMessage hello = receiveHello(link, macName);
        // agreement() and the transcript below dereference both fields, so this check has to come
        // before them.
        if (!hello.key || !hello.nonce || hello.nonce->size() != Handshake::nonceBytes)
            throw Error::unexpectedReply();
        // The key pair and nonce are new for each handshake, so two connections with the same
        // device secret do not share their inputs to the session keys.
        const auto ownKey = X25519::PrivateKey::generate();
        const auto& ownPublic = ownKey.publicKey().rawRepresentation();
        const auto ownNonce = Handshake::newNonce();
        const SymmetricKey agreed = agreement(ownKey, hello);

        HandshakeMessage opening(purpose.pairing ? "pair" : "connect");
        opening.version = Handshake::version;
        opening.nonce = ownNonce;
        opening.key = std::vector<std::uint8_t>(ownPublic.begin(), ownPublic.end());
        if (purpose.pairing) {
            opening.name = purpose.name;
            opening.device = purpose.kind;
        } else {
            // The device is named by an identifier computed from its secret; the secret itself is
            // not put in the message.
            opening.deviceID = Handshake::deviceID(purpose.secret.span());
        }
        sendMessage(link, opening);
        receiveMessage(link, "ready");

        // Covers the opening's kind, both public keys and both nonces, the device's before the
        // computer's. The computer has to arrive at the same transcript, or the proofs will not
        // match.
        const auto transcript =
            Handshake::transcript(opening.kind, ownPublic, *hello.key, ownNonce, *hello.nonce);
        // Empty when pairing, until the rounds have passed and the new secret replaces it; when
        // connecting, the stored secret is used as it is.
        SecureBytes secret = purpose.secret;
        if (purpose.pairing) {
            // Must finish before the device secret is derived: a mismatch throws from here, so no
            // secret is handed out for a code that did not match.
            PairingRounds::asDevice(purpose.bits, link, ownPublic, *hello.key);
            secret = Handshake::deviceSecret(agreed, transcript);
        }
        const Handshake::SessionKeys keys(secret.span(), agreed, transcript);
        HandshakeMessage proof("proof");
        proof.proof = std::vector<std::uint8_t>(keys.clientProof.begin(), keys.clientProof.end());
        sendMessage(link, proof);
        const HandshakeMessage welcome = receiveMessage(link, "welcome");
        // The device sends its proof first, but the link is built only once the computer's proof
        // matches, so no request goes out to a computer that fails this check.
        if (!welcome.proof || !Handshake::matches(*welcome.proof, keys.serverProof))
            throw Error::couldNotProve(macName);
        return {std::move(secret),
                std::make_shared<SecureLink>(over, keys.clientToServer, keys.serverToClient)};
    } catch (const HandshakeMessage::Refused& refused) {
        // Two kinds of refusal have their own sentence for the user; the others keep the reason
        // the computer sent.
        if (refused.refusal() == Refusal::Kind::wrongCode) throw Error::codeDidNotMatch();
        if (refused.refusal() == Refusal::Kind::unknownDevice) throw Error::notRecognised(macName);
        throw Error::refused(refused.reason());
    } catch (const Refusal& refusal) {
        // This mismatch was found on the device's side rather than sent by the computer, yet the
        // caller gets the same error for both. Other kinds pass on unchanged.
        if (refusal.kind() == Refusal::Kind::wrongCode) throw Error::codeDidNotMatch();
        throw;
    }
}

}  // namespace tandrel
