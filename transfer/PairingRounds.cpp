/*
 * Both entry points walk the code's bits in step with the peer and leave by exception at the first
 * round whose commitment does not open to their own bit. They share the message builders and
 * check() and differ in who commits and reveals first, so one end must run asDevice and the other
 * asComputer. No state carries over between rounds.
 */
#include "transfer/PairingRounds.hpp"

#include "transfer/Handshake.hpp"
#include "transfer/HandshakeMessage.hpp"

namespace tandrel::PairingRounds {
namespace {

HandshakeMessage commitMessage(std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> own,
                               std::span<const std::uint8_t> peer, std::uint8_t bit) {
    HandshakeMessage message("commit");
    // The sender's key goes before the receiver's, so check() passes the two the other way round
    // to rebuild the peer's digest. A commitment echoed back to its sender therefore does not
    // match.
    const auto digest = Handshake::commitment(nonce, own, peer, bit);
    message.commitment = std::vector<std::uint8_t>(digest.begin(), digest.end());
    return message;
}

HandshakeMessage revealMessage(const std::vector<std::uint8_t>& nonce) {
    HandshakeMessage message("reveal");
    message.reveal = nonce;
    return message;
}

// The peer's commitment, opened with its nonce, must be to our own bit.
void check(const HandshakeMessage& commit, const HandshakeMessage& reveal,
           std::span<const std::uint8_t> own, std::span<const std::uint8_t> peer,
           std::uint8_t bit) {
    if (!commit.commitment || !reveal.reveal ||
        !Handshake::matches(*commit.commitment,
                            Handshake::commitment(*reveal.reveal, peer, own, bit))) {
        throw PairingDesk::Refusal(PairingDesk::Refusal::Kind::wrongCode);
    }
}

}  // namespace

void asDevice(std::span<const std::uint8_t> bits, FrameTransport& transport,
              std::span<const std::uint8_t> own, std::span<const std::uint8_t> peer) {
    // An empty `bits` exchanges nothing and returns as a match, so the caller must pass the whole
    // code.
    for (const std::uint8_t bit : bits) {
        // A bit has two possible values, so a nonce the peer already knew would let it try both
        // against the commitment.
        const auto nonce = Handshake::newNonce();
        sendMessage(transport, commitMessage(nonce, own, peer, bit));
        const HandshakeMessage theirs = receiveMessage(transport, "commit");
        sendMessage(transport, revealMessage(nonce));
        const HandshakeMessage opened = receiveMessage(transport, "reveal");
        check(theirs, opened, own, peer, bit);
    }
}

void asComputer(std::span<const std::uint8_t> bits, FrameTransport& transport,
                std::span<const std::uint8_t> own, std::span<const std::uint8_t> peer) {
    for (const std::uint8_t bit : bits) {
        const HandshakeMessage theirs = receiveMessage(transport, "commit");
        const auto nonce = Handshake::newNonce();
        sendMessage(transport, commitMessage(nonce, own, peer, bit));
        const HandshakeMessage opened = receiveMessage(transport, "reveal");
        check(theirs, opened, own, peer, bit);
        sendMessage(transport, revealMessage(nonce));
    }
}

}  // namespace tandrel::PairingRounds
