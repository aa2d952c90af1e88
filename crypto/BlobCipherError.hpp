#pragma once
// Why a blob or metadata unit could not be opened, or a blob not sealed. No sentence
// of its own: the repository's presentation chooses one and shows `what()`, the
// printed form, as technical detail.

#include "core/model/Identifiers.hpp"

#include <exception>
#include <optional>
#include <string>

namespace tandrel {

class BlobCipherError : public std::exception {
public:
    enum class Kind {
        // Shorter than its sealing mode's overhead.
        truncated,
        // Failed authentication, did not unwrap, or does not hash to its ID.
        authenticationFailed,
        // A metadata unit shorter than nonce and tag.
        metadataTruncated,
        // A metadata unit that failed to open.
        metadataAuthenticationFailed,
        // Refused before sealing: a plaintext this large could never be opened again.
        plaintextTooLarge,
        // Refused before sealing: the fixed-nonce mode only reads what older
        // repositories hold, as writing in it could reuse a nonce.
        sealingModeReadOnly,
    };

    static BlobCipherError truncated(const BlobID& id) {
        return BlobCipherError(Kind::truncated, id);
    }
    static BlobCipherError authenticationFailed(const BlobID& id) {
        return BlobCipherError(Kind::authenticationFailed, id);
    }
    static BlobCipherError metadataTruncated() {
        return BlobCipherError(Kind::metadataTruncated, std::nullopt);
    }
    static BlobCipherError metadataAuthenticationFailed() {
        return BlobCipherError(Kind::metadataAuthenticationFailed, std::nullopt);
    }
    static BlobCipherError plaintextTooLarge(const BlobID& id) {
        return BlobCipherError(Kind::plaintextTooLarge, id);
    }
    static BlobCipherError sealingModeReadOnly(const BlobID& id) {
        return BlobCipherError(Kind::sealingModeReadOnly, id);
    }

    Kind kind;
    // The blob the caller asked for; none for metadata units.
    std::optional<BlobID> id;

    friend bool operator==(const BlobCipherError& a, const BlobCipherError& b) {
        return a.kind == b.kind && a.id == b.id;
    }
    // The case name with the blob ID in hexadecimal, e.g. "authenticationFailed(9f…)".
    const char* what() const noexcept override { return description_.c_str(); }

private:
    BlobCipherError(Kind kind, std::optional<BlobID> id);
    std::string description_;
};

}  // namespace tandrel
