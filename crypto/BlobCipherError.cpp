/*
 * Builds the printed form of a cipher error once, at construction, so that what() only has to
 * return it.
 */
#include "crypto/BlobCipherError.hpp"

namespace tandrel {

BlobCipherError::BlobCipherError(Kind kind, std::optional<BlobID> id) : kind(kind), id(id) {
    switch (kind) {
        case Kind::truncated:
            description_ = "truncated";
            break;
        case Kind::authenticationFailed:
            description_ = "authenticationFailed";
            break;
        case Kind::metadataTruncated:
            description_ = "metadataTruncated";
            break;
        case Kind::metadataAuthenticationFailed:
            description_ = "metadataAuthenticationFailed";
            break;
        case Kind::plaintextTooLarge:
            description_ = "plaintextTooLarge";
            break;
        case Kind::sealingModeReadOnly:
            description_ = "sealingModeReadOnly";
            break;
    }
    // `this->` picks the member over the parameter of the same name. Metadata errors carry no ID,
    // so their text is the bare case name, such as "metadataTruncated".
    if (this->id) {
        description_ += '(';
        description_ += this->id->hex();
        description_ += ')';
    }
}

}  // namespace tandrel
