/*
 * Turns plaintext into sealed blobs and back, with keys derived for each blob from the object root
 * and its ID. When sealing, mode and size are checked, BlobCompression builds the body, a nonce is
 * hashed from it, and the body is encrypted where it lies; both seal() forms end in sealInto().
 * Opening runs these steps backwards and then requires the plaintext to hash to the ID asked for.
 * Metadata units take a shorter path: one shared key, a random nonce, no wrapping and empty
 * associated data.
 */
#include "crypto/BlobCipher.hpp"

#include "crypto/BlobCompression.hpp"
#include "crypto/CryptoInfo.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HKDFSHA256.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/crypto/SHA256.hpp"

#include <algorithm>
#include <array>

namespace tandrel {
namespace {

using AssociatedData = std::array<std::uint8_t, 33>;

// The ID fills bytes 0 to 31 and the type is byte 32, so a blob presented under another ID or type
// fails its tag check. Sealing and opening must build this identically.
AssociatedData associatedData(const BlobID& id, BlobType type) {
    AssociatedData data{};
    std::copy(id.bytes().begin(), id.bytes().end(), data.begin());
    data[32] = static_cast<std::uint8_t>(type);
    return data;
}

// The label keeps the encryption key and the nonce key of one blob apart, though both come from
// the same root and ID.
SymmetricKey derivedFromObjectRoot(const RepositoryKeys& keys, const BlobID& id,
                                   std::string_view label) {
    return HKDFSHA256::deriveKey(keys.objectRoot(), id.bytes(), CryptoInfo::bytes(label), 32);
}

}  // namespace

// Hashes the plaintext, not the wrapped body, so the ID stays the same whether or not compression
// was used.
BlobID BlobCipher::identity(std::span<const std::uint8_t> plaintext) const {
    return BlobID(HMACSHA256::authenticationCode(plaintext, keys_.dedup()));
}

std::vector<std::uint8_t> BlobCipher::seal(std::span<const std::uint8_t> plaintext,
                                           const BlobID& id, BlobType type) const {
    std::vector<std::uint8_t> sealed;
    // The appending form first grows the vector to the worst case. For 1,000,000 bytes that is
    // 1,000,037; if the result is 500,037, about 500,000 bytes stay spare, more than a quarter of
    // it, and are given back.
    seal(plaintext, id, type, sealed);
    // Room left over by compression is not worth holding on to.
    if (sealed.capacity() - sealed.size() > sealed.size() / 4) sealed.shrink_to_fit();
    return sealed;
}

void BlobCipher::checkSealable(std::span<const std::uint8_t> plaintext, const BlobID& id) const {
    if (sealing_ != Sealing::nonceFromStoredBytes) throw BlobCipherError::sealingModeReadOnly(id);
    // A plaintext of exactly the maximum passes. unwrapInto() refuses a longer declared length, so
    // the two limits must stay equal.
    if (plaintext.size() > BlobCompression::maximumBlobBytes)
        throw BlobCipherError::plaintextTooLarge(id);
}

// The worst case is a body stored uncompressed: 1000 bytes need 12 + 9 + 1000 + 16 = 1037.
std::size_t BlobCipher::mostSealedBytes(std::size_t plaintextSize) {
    return ChaChaPoly::nonceSize + BlobCompression::maximumBodyBytes(plaintextSize) +
           ChaChaPoly::tagSize;
}

// `plaintext` must not point into `out`, because growing `out` may move its bytes.
std::size_t BlobCipher::seal(std::span<const std::uint8_t> plaintext, const BlobID& id,
                             BlobType type, std::vector<std::uint8_t>& out) const {
    // sealInto() checks again, but checking here refuses a blob before `out` is grown for it.
    checkSealable(plaintext, id);
    const std::size_t start = out.size();
    out.resize(start + mostSealedBytes(plaintext.size()));
    try {
        out.resize(start + sealInto(plaintext, id, type, std::span(out).subspan(start)));
    } catch (...) {
        // Earlier blobs in `out` stay intact; only the size goes back, not the capacity.
        out.resize(start);
        throw;
    }
    return out.size() - start;
}

std::size_t BlobCipher::sealInto(std::span<const std::uint8_t> plaintext, const BlobID& id,
                                 BlobType type, std::span<std::uint8_t> room) const {
    checkSealable(plaintext, id);
    const SymmetricKey key = derivedFromObjectRoot(keys_, id, CryptoInfo::blob);
    const SymmetricKey nonceKey = derivedFromObjectRoot(keys_, id, CryptoInfo::blobNonce);
    // The body is built in place behind the nonce and encrypted where it stands: no
    // buffer of its own per blob.
    const std::span<std::uint8_t> sealed = room.first(mostSealedBytes(plaintext.size()));
    const std::size_t bodySize =
        BlobCompression::wrapInto(plaintext, sealed.subspan(ChaChaPoly::nonceSize));
    // Still readable at this point. The nonce must be hashed before the encryption below
    // overwrites these bytes.
    const std::span<std::uint8_t> body = sealed.subspan(ChaChaPoly::nonceSize, bodySize);
    // The nonce is a keyed hash of the body: equal bodies seal equally, and two
    // different bodies under one blob key never share a nonce.
    const auto code = HMACSHA256::authenticationCode(body, nonceKey);
    // Only the first 12 of the hash's 32 bytes are used.
    std::copy_n(code.begin(), ChaChaPoly::nonceSize, sealed.begin());
    // The output starts at the body's own address and runs 16 bytes longer for the tag. If 3000
    // bytes compress to 1200, the body is 1209 and the blob 12 + 1209 + 16 = 1237; the rest of
    // `room` is not part of it.
    ChaChaPoly::seal(body, key, sealed.first(ChaChaPoly::nonceSize), associatedData(id, type),
                     sealed.subspan(ChaChaPoly::nonceSize, bodySize + ChaChaPoly::tagSize));
    return ChaChaPoly::nonceSize + bodySize + ChaChaPoly::tagSize;
}

namespace {

// The nonce and the rest of a sealed blob, by the cipher's sealing. Named members
// rather than a pair taken apart: the lambdas below use them, and Clang 14 refuses to
// capture structured bindings.
template <typename Byte>
struct SealedParts {
    std::span<const std::uint8_t> nonce;
    // Ciphertext followed by the tag. `Byte` is const for open() and writable for openInPlace().
    std::span<Byte> rest;
};

template <typename Byte>
SealedParts<Byte> nonceAndRest(std::span<Byte> sealed, BlobCipher::Sealing sealing) {
    // Static because the returned span points at it after this function has ended.
    static constexpr std::array<std::uint8_t, ChaChaPoly::nonceSize> zeroNonce{};
    if (sealing != BlobCipher::Sealing::nonceFromStoredBytes) return {zeroNonce, sealed};
    // Callers compare the size with overhead() first; with fewer than 12 bytes this split would be
    // out of range.
    return {sealed.first(ChaChaPoly::nonceSize), sealed.subspan(ChaChaPoly::nonceSize)};
}

// Whatever is wrong with the bytes, the caller learns only that they are not the blob
// it asked for.
template <typename Open>
void openingAs(const BlobID& id, Open&& open) {
    try {
        open();
    } catch (const CryptoError&) {
        throw BlobCipherError::authenticationFailed(id);
    } catch (const BlobCompression::Error&) {
        throw BlobCipherError::authenticationFailed(id);
    }
}

}  // namespace

std::vector<std::uint8_t> BlobCipher::open(std::span<const std::uint8_t> sealed, const BlobID& id,
                                           BlobType type) const {
    if (sealed.size() < overhead(sealing_)) throw BlobCipherError::truncated(id);
    const SymmetricKey key = derivedFromObjectRoot(keys_, id, CryptoInfo::blob);
    const auto parts = nonceAndRest(sealed, sealing_);
    std::vector<std::uint8_t> plaintext;
    openingAs(id, [&] {
        const std::vector<std::uint8_t> body =
            ChaChaPoly::open(parts.rest, key, parts.nonce, associatedData(id, type));
        BlobCompression::unwrapInto(body, plaintext);
    });
    // seal() does not recompute the ID it is given, so a blob sealed under a wrong ID passes the
    // tag check and is caught only here.
    if (identity(plaintext) != id) throw BlobCipherError::authenticationFailed(id);
    return plaintext;
}

void BlobCipher::openInPlace(std::span<std::uint8_t> sealed, const BlobID& id, BlobType type,
                             std::vector<std::uint8_t>& plaintext) const {
    // Cleared before the first check, so a throw does not leave the previous blob's plaintext
    // behind.
    plaintext.clear();
    if (sealed.size() < overhead(sealing_)) throw BlobCipherError::truncated(id);
    const SymmetricKey key = derivedFromObjectRoot(keys_, id, CryptoInfo::blob);
    const auto parts = nonceAndRest(sealed, sealing_);
    openingAs(id, [&] {
        // The plaintext body takes the place of the ciphertext without the tag: of 1237 sealed
        // bytes, 1225 follow the nonce and 1209 are body.
        const auto body = parts.rest.first(parts.rest.size() - ChaChaPoly::tagSize);
        ChaChaPoly::open(parts.rest, key, parts.nonce, associatedData(id, type), body);
        BlobCompression::unwrapInto(body, plaintext);
    });
    if (identity(plaintext) != id) {
        plaintext.clear();
        throw BlobCipherError::authenticationFailed(id);
    }
}

std::vector<std::uint8_t> BlobCipher::sealMetadata(std::span<const std::uint8_t> plaintext) const {
    // All units share the metadata key, so each needs a nonce of its own.
    const auto nonce = ChaChaPoly::randomNonce();
    std::vector<std::uint8_t> sealed(ChaChaPoly::nonceSize + plaintext.size() +
                                     ChaChaPoly::tagSize);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    ChaChaPoly::seal(plaintext, keys_.metadata(), nonce, {},
                     std::span(sealed).subspan(ChaChaPoly::nonceSize));
    return sealed;
}

std::vector<std::uint8_t> BlobCipher::openMetadata(std::span<const std::uint8_t> sealed) const {
    // Exactly 28 bytes is allowed: that is how an empty unit is sealed.
    if (sealed.size() < metadataOverhead) throw BlobCipherError::metadataTruncated();
    try {
        return ChaChaPoly::open(sealed.subspan(ChaChaPoly::nonceSize), keys_.metadata(),
                                sealed.first(ChaChaPoly::nonceSize), {});
    } catch (const CryptoError&) {
        throw BlobCipherError::metadataAuthenticationFailed();
    }
}

PackID packIDHashing(std::span<const std::uint8_t> packBytes) {
    return PackID(SHA256::hash(packBytes));
}

}  // namespace tandrel
