/*
 * Runs the computer's side of a handshake until it has a SecureLink or throws. After the hellos, a
 * pairing claims the desk's code and compares it bit by bit, while a connection looks up a stored
 * device; both then go through the session keys, the proof check and the welcome. codeClaimed
 * records whether a failure must also retire the code.
 */
#include "transfer/ServerHandshake.hpp"

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/X25519.hpp"
#include "transfer/DeviceName.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/HandshakeMessage.hpp"
#include "transfer/PairingRounds.hpp"

namespace tandrel::ServerHandshake {
namespace {

using Refusal = PairingDesk::Refusal;

// The agreement with the peer's key; a missing or short nonce, a missing or invalid
// key, or a key that gives no secret (a low-order point) ends the handshake here.
SymmetricKey agreement(const X25519::PrivateKey& own, const HandshakeMessage& opening) {
    const auto unusable = [] { return Frame::Error::malformed("a hello without a usable key"); };
    if (!opening.key || !opening.nonce || opening.nonce->size() != Handshake::nonceBytes)
        throw unusable();
    const auto peer = X25519::PublicKey::fromRawRepresentation(*opening.key);
    if (!peer) throw unusable();
    try {
        return own.sharedSecretFromKeyAgreement(*peer);
    } catch (const CryptoError&) {
        throw unusable();
    }
}

void refuse(FrameTransport& transport, DeskBox& desk, const Reports& reports,
            const Refusal& refusal, bool codeClaimed) {
    // Done before the send, so a send that blocks or fails cannot leave the code standing.
    if (codeClaimed) desk.with([](PairingDesk& d) { d.retireCode(); });
    try {
        sendMessage(transport, HandshakeMessage::refusalOf(refusal));
    } catch (...) {
        // The peer may be gone already; the refusal is reported all the same.
    }
    if (reports.refused) reports.refused(refusal, codeClaimed);
}

}  // namespace

Established establish(const std::shared_ptr<FrameTransport>& transport, DeskBox& desk,
                      const Clock& clock, const Reports& reports) {
    FrameTransport& link = *transport;
    const auto ownNonce = Handshake::newNonce();
    const auto ownKey = X25519::PrivateKey::generate();
    const auto& ownPublic = ownKey.publicKey().rawRepresentation();

    HandshakeMessage hello("hello");
    hello.version = Handshake::version;
    hello.nonce = ownNonce;
    hello.key = std::vector<std::uint8_t>(ownPublic.begin(), ownPublic.end());
    sendMessage(link, hello);
    // Outside the try: when the peer's hello cannot be received, no refusal is sent and nothing is
    // reported.
    const HandshakeMessage opening = receiveAnyMessage(link);

    bool codeClaimed = false;
    try {
        if (opening.version != Handshake::version) throw Refusal(Refusal::Kind::needsNewerApp);
        // Returning normally also shows that the key and the nonce are present, which the
        // dereferences below depend on.
        const SymmetricKey agreed = agreement(ownKey, opening);
        const auto transcript =
            Handshake::transcript(opening.kind, *opening.key, ownPublic, *opening.nonce, ownNonce);
        PairingDesk::Device device;
        bool pairing = false;
        if (opening.kind == "pair") {
            pairing = true;
            const std::string code =
                desk.with([&](PairingDesk& d) { return d.claimCode(clock.now()); });
            // Set after claimCode() has returned: if that throws, refuse() must not retire a code
            // this handshake did not get.
            codeClaimed = true;
            const auto bits = Handshake::bits(code);
            // The name is the peer's own choice and only ever shown.
            const std::string name = DeviceName::forDisplay(opening.name.value_or(""));
            // The claim came first, so a name with nothing left to display costs the code just as
            // a wrong code does.
            if (!bits || name.empty()) throw Refusal(Refusal::Kind::wrongCode);
            // asComputer() starts by receiving, so the peer must first be told to begin.
            sendMessage(link, HandshakeMessage("ready"));
            PairingRounds::asComputer(*bits, link, ownPublic, *opening.key);
            device.name = name;
            device.secret = Handshake::deviceSecret(agreed, transcript);
            device.kind = opening.device.value_or(PairingDesk::Device::Kind::phone);
        } else if (opening.kind == "connect") {
            std::optional<PairingDesk::Device> known;
            if (opening.deviceID) known = desk.copy().device(*opening.deviceID);
            if (!known) throw Refusal(Refusal::Kind::unknownDevice);
            sendMessage(link, HandshakeMessage("ready"));
            device = std::move(*known);
        } else {
            throw Frame::Error::malformed("a hello asking for " + opening.kind);
        }

        // Both ends must feed in the same secret, agreement and transcript for the proofs to
        // match.
        const Handshake::SessionKeys keys(device.secret.span(), agreed, transcript);
        const HandshakeMessage proof = receiveMessage(link, "proof");
        // The computer's own proof goes out in the welcome, so a peer with a missing or wrong
        // proof does not get to see it.
        if (!proof.proof || !Handshake::matches(*proof.proof, keys.clientProof)) {
            throw Refusal(pairing ? Refusal::Kind::wrongCode : Refusal::Kind::unknownDevice);
        }
        if (pairing) {
            // Stored after the proof has matched, so a pairing that stops earlier leaves no device
            // behind.
            desk.with([&](PairingDesk& d) { d.add(device); });
            if (reports.paired) reports.paired(device.name);
        }
        HandshakeMessage welcome("welcome");
        welcome.proof = std::vector<std::uint8_t>(keys.serverProof.begin(), keys.serverProof.end());
        sendMessage(link, welcome);
        // The sending key comes first, so the peer must build its end with the two swapped. The
        // link shares ownership of the transport and can outlive this call.
        return {std::move(device),
                std::make_shared<SecureLink>(transport, keys.serverToClient, keys.clientToServer)};
    } catch (const Refusal& refusal) {
        refuse(link, desk, reports, refusal, codeClaimed);
        throw;
    } catch (...) {
        // Once a code is claimed every failure is an interrupted pairing; before that,
        // and on a connection, the failure simply ends the handshake.
        if (codeClaimed) refuse(link, desk, reports, Refusal(Refusal::Kind::interrupted), true);
        // The caller gets the original error; the interrupted refusal was for the peer and the
        // reports.
        throw;
    }
}

}  // namespace tandrel::ServerHandshake
