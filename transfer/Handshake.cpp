/*
 * Derives everything the two ends must compute identically from public values and shared secrets.
 * transcript() condenses one handshake's public values into a digest; that digest then salts
 * deviceSecret() and, through SessionKeys, the two traffic keys and the two proofs. A separate
 * label or word goes into each derivation, so equal inputs still give unrelated outputs. The
 * pairing code takes its own path: value() turns it into a number, and bits() splits that into
 * single bits of the kind commitment() takes.
 */
#include "transfer/Handshake.hpp"

#include "core/util/Hex.hpp"
#include "platform/crypto/HKDFSHA256.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/random/SecureRandom.hpp"
#include "transfer/HandshakeLabels.hpp"
#include "transfer/phone/Pairing.hpp"

#include <openssl/crypto.h>

namespace tandrel::Handshake {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The length prefix keeps item boundaries in the hash: "ab" then "c" and "a" then "bc" would
// otherwise feed the same bytes. The prefix is big-endian, so 300 bytes give 00 00 01 2C. An item
// must be shorter than 2^32 bytes, or its length is cut off.
void feedItem(SHA256& hash, std::span<const std::uint8_t> item) {
    const auto length = static_cast<std::uint32_t>(item.size());
    const std::array<std::uint8_t, 4> prefix{
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    hash.update(prefix);
    hash.update(item);
}

std::vector<std::uint8_t> sessionInfo(std::string_view word) {
    std::vector<std::uint8_t> info(HandshakeLabels::sessionPrefix.begin(),
                                   HandshakeLabels::sessionPrefix.end());
    info.insert(info.end(), word.begin(), word.end());
    return info;
}

SymmetricKey sessionKey(const SecureBytes& material, const Digest& transcript,
                        std::string_view word) {
    return HKDFSHA256::deriveKey(material.span(), transcript, sessionInfo(word), 32);
}

// The word gives the proof a key of its own, distinct from the traffic keys, and that key then
// authenticates the transcript. Only an end with the same material and the same transcript gets
// the same digest.
Digest proof(const SecureBytes& material, const Digest& transcript, std::string_view word) {
    const SymmetricKey key = sessionKey(material, transcript, word);
    return HMACSHA256::authenticationCode(transcript, key);
}

// The secret comes first and the agreement follows with no separator. Both ends must keep this
// order, since swapping the halves changes every session key. Two 32-byte inputs give 64 bytes.
SecureBytes keyMaterial(std::span<const std::uint8_t> secret, const SymmetricKey& agreed) {
    SecureBytes material(secret.size() + agreed.byteCount());
    std::copy(secret.begin(), secret.end(), material.data());
    std::copy(agreed.bytes().begin(), agreed.bytes().end(), material.data() + secret.size());
    return material;
}

}  // namespace

// The keys start out empty because the joined material is built once in the body and then serves
// all four derivations.
SessionKeys::SessionKeys(std::span<const std::uint8_t> secret, const SymmetricKey& agreed,
                         const Digest& transcript)
    : clientToServer(SecureBytes{}), serverToClient(SecureBytes{}), clientProof{}, serverProof{} {
    const SecureBytes material = keyMaterial(secret, agreed);
    clientToServer = sessionKey(material, transcript, HandshakeLabels::clientToServerWord);
    serverToClient = sessionKey(material, transcript, HandshakeLabels::serverToClientWord);
    clientProof = proof(material, transcript, HandshakeLabels::clientProofWord);
    serverProof = proof(material, transcript, HandshakeLabels::serverProofWord);
}

std::vector<std::uint8_t> newNonce() {
    return SecureRandom::bytes(nonceBytes);
}

// Client values come before server values whichever end is computing, so the listening side must
// not pass its own key or nonce first.
Digest transcript(std::string_view kind, std::span<const std::uint8_t> clientKey,
                  std::span<const std::uint8_t> serverKey,
                  std::span<const std::uint8_t> clientNonce,
                  std::span<const std::uint8_t> serverNonce) {
    SHA256 hash;
    feedItem(hash, bytesOf(HandshakeLabels::transcript));
    feedItem(hash, bytesOf(kind));
    feedItem(hash, clientKey);
    feedItem(hash, serverKey);
    feedItem(hash, clientNonce);
    feedItem(hash, serverNonce);
    return hash.finalize();
}

SecureBytes deviceSecret(const SymmetricKey& agreed, const Digest& transcript) {
    const SymmetricKey derived =
        HKDFSHA256::deriveKey(agreed, transcript, bytesOf(HandshakeLabels::deviceSecret), 32);
    return SecureBytes(derived.bytes());
}

// The secret is the HMAC key and the label the message. Half of the 32-byte code is kept, and 16
// bytes encode to 32 characters.
std::string deviceID(std::span<const std::uint8_t> secret) {
    const auto code = HMACSHA256::authenticationCode(bytesOf(HandshakeLabels::deviceID), secret);
    return Hex::encode(std::span(code).first(16));
}

bool matches(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // data() of an empty span may be null, so the comparison is not called for it.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The form check must come first, because find() would give npos for a character outside the
// alphabet. Characters at alphabet positions 0, 0, 0, 0, 1, 2 give 1 * 31 + 2 = 33. Six characters
// reach at most 31^6 - 1 = 887503680, which fits 32 bits.
std::optional<std::uint32_t> value(std::string_view code) {
    const std::string normalised = Pairing::normalise(code);
    if (!Pairing::isWellFormed(normalised)) return std::nullopt;
    std::uint32_t result = 0;
    for (const char character : normalised) {
        result = result * 31 + static_cast<std::uint32_t>(Pairing::alphabet.find(character));
    }
    return result;
}

std::optional<std::vector<std::uint8_t>> bits(std::string_view code) {
    const auto number = value(code);
    if (!number) return std::nullopt;
    std::vector<std::uint8_t> result(codeBits);
    // 33 is 100001 in binary, so entries 0 and 5 become 1 and the other 28 stay 0.
    for (int i = 0; i < codeBits; ++i)
        result[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((*number >> i) & 1U);
    return result;
}

// Swapping `from` and `to` changes the digest, so a commitment made in one direction does not
// match one for the other. Recomputing it takes the same nonce and bit.
Digest commitment(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> from,
                  std::span<const std::uint8_t> to, std::uint8_t bit) {
    std::vector<std::uint8_t> message(HandshakeLabels::commitment.begin(),
                                      HandshakeLabels::commitment.end());
    message.insert(message.end(), from.begin(), from.end());
    message.insert(message.end(), to.begin(), to.end());
    message.push_back(bit);
    return HMACSHA256::authenticationCode(message, nonce);
}

}  // namespace tandrel::Handshake
