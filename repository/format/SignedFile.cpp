/*
 * Wraps a record's JSON in the signed envelope and unwraps it again. Writing seals first and signs
 * the sealed bytes; reading checks that signature before the cipher gets the payload. The
 * templates in the header add the JSON coding around these two steps.
 */
#include "repository/format/SignedFile.hpp"

#include <new>

namespace tandrel {

const char* SignedFile::Error::what() const noexcept {
    switch (kind_) {
        case Kind::tooSmall:
            return "tooSmall";
        case Kind::signatureInvalid:
            return "signatureInvalid";
        case Kind::payloadUnreadable:
            return "payloadUnreadable";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& stream, const SignedFile::Error& error) {
    return stream << error.what();
}

std::vector<std::uint8_t> SignedFile::sealed(std::span<const std::uint8_t> json,
                                             const RepositoryKeys& keys, const BlobCipher& cipher) {
    std::vector<std::uint8_t> file = cipher.sealMetadata(json);
    // This has to come before the insert below, because the signature covers the sealed bytes
    // alone.
    const Ed25519::Signature signature = keys.signing().signature(file);
    file.insert(file.end(), signature.begin(), signature.end());
    return file;
}

std::vector<std::uint8_t> SignedFile::verifiedPayload(std::span<const std::uint8_t> file,
                                                      const RepositoryKeys& keys,
                                                      const BlobCipher& cipher) {
    // A file of 64 bytes fails and one of 65 passes, leaving a one-byte payload.
    if (file.size() <= signatureBytes) throw Error::tooSmall();
    const auto payload = file.first(file.size() - signatureBytes);
    const auto signature = file.last(signatureBytes);
    if (!keys.verifyingKey().isValidSignature(signature, payload)) throw Error::signatureInvalid();
    try {
        return cipher.openMetadata(payload);
    } catch (const BlobCipherError&) {
        // Without this handler the std::exception one below would turn cipher errors into
        // payloadUnreadable.
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw Error::payloadUnreadable();
    }
}

}  // namespace tandrel
