#pragma once
// Sealing of everything a repository stores. A blob is named by a keyed hash of its
// plaintext, wrapped (compressed where that pays) and sealed with ChaCha20-Poly1305
// under a key of its own, its ID and type bound in. Metadata units are sealed whole
// under the metadata key with a random nonce. Immutable; copies may seal and open
// from any number of threads at once.

#include "core/model/Identifiers.hpp"
#include "crypto/BlobCipherError.hpp"
#include "crypto/BlobType.hpp"
#include "crypto/RepositoryKeys.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandrel {

class BlobCipher {
public:
    // How a blob's nonce is made; one repository uses one mode for all its blobs.
    enum class Sealing {
        // Twelve zero bytes, nothing stored: the first format version. Read only.
        fixedNonce,
        // A keyed hash of the body, stored in front of the ciphertext.
        nonceFromStoredBytes,
    };

    // The bytes a sealed blob adds to its body: 16, or 28 with the stored nonce.
    static constexpr std::size_t overhead(Sealing sealing) {
        return sealing == Sealing::fixedNonce ? 16 : 28;
    }
    // Nonce and tag around a sealed metadata unit.
    static constexpr std::size_t metadataOverhead = 28;

    BlobCipher(RepositoryKeys keys, Sealing sealing) : keys_(std::move(keys)), sealing_(sealing) {}

    const RepositoryKeys& keys() const { return keys_; }
    Sealing sealing() const { return sealing_; }

    // The blob ID of a plaintext: HMAC-SHA256 under the dedup key.
    BlobID identity(std::span<const std::uint8_t> plaintext) const;

    // Seals a plaintext under the ID the caller computed for it with identity().
    // Deterministic. Throws BlobCipherError::plaintextTooLarge or sealingModeReadOnly
    // before doing anything, CryptoError if the library fails.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, const BlobID& id,
                                   BlobType type) const;
    // The same sealed bytes appended to `out`, whose capacity a caller keeps across
    // calls; returns how many were appended. On failure `out` is as it was.
    std::size_t seal(std::span<const std::uint8_t> plaintext, const BlobID& id, BlobType type,
                     std::vector<std::uint8_t>& out) const;
    // The most bytes sealing a plaintext of `plaintextSize` bytes takes.
    static std::size_t mostSealedBytes(std::size_t plaintextSize);
    // The same sealed bytes written at the start of `room`, at least mostSealedBytes()
    // of the plaintext whatever it holds; returns how many were written.
    std::size_t sealInto(std::span<const std::uint8_t> plaintext, const BlobID& id, BlobType type,
                         std::span<std::uint8_t> room) const;
    // The plaintext of a sealed blob listed under `id` and `type`; throws
    // BlobCipherError (truncated or authenticationFailed), never returns wrong bytes.
    std::vector<std::uint8_t> open(std::span<const std::uint8_t> sealed, const BlobID& id,
                                   BlobType type) const;
    // The same, opening the sealed bytes where they stand (they are spent afterwards)
    // and putting the plaintext into `plaintext`, whose capacity a caller keeps across
    // calls: no buffer of its own per blob. On failure `plaintext` holds nothing usable.
    void openInPlace(std::span<std::uint8_t> sealed, const BlobID& id, BlobType type,
                     std::vector<std::uint8_t>& plaintext) const;

    // Seals a metadata unit under a fresh random nonce; throws SecureRandomError or
    // CryptoError.
    std::vector<std::uint8_t> sealMetadata(std::span<const std::uint8_t> plaintext) const;
    // Throws BlobCipherError (metadataTruncated or metadataAuthenticationFailed).
    std::vector<std::uint8_t> openMetadata(std::span<const std::uint8_t> sealed) const;

private:
    // Throws what sealing the plaintext would throw before doing anything.
    void checkSealable(std::span<const std::uint8_t> plaintext, const BlobID& id) const;

    RepositoryKeys keys_;
    Sealing sealing_;
};

// The name of a pack file: the plain SHA-256 of its bytes, which anyone can check
// without the keys.
PackID packIDHashing(std::span<const std::uint8_t> packBytes);

}  // namespace tandrel
