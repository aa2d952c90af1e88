#pragma once
// The envelope of every record file of a repository (snapshots, the head, holds,
// marks, retention and replica states): the record's compact JSON sealed as one
// metadata unit, followed by a 64-byte Ed25519 signature of the sealed bytes. No
// magic, version or length: the signature is always the last 64 bytes.

#include "core/model/RepositoryJSON.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"

#include <cstdint>
#include <exception>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

struct SignedFile {
    static constexpr std::size_t signatureBytes = 64;

    // No sentence of its own; the repository's presentation chooses one.
    class Error : public std::exception {
    public:
        enum class Kind { tooSmall, signatureInvalid, payloadUnreadable };

        static Error tooSmall() { return Error(Kind::tooSmall); }
        static Error signatureInvalid() { return Error(Kind::signatureInvalid); }
        static Error payloadUnreadable() { return Error(Kind::payloadUnreadable); }

        Kind kind() const { return kind_; }
        const char* what() const noexcept override;
        friend bool operator==(const Error& a, const Error& b) { return a.kind_ == b.kind_; }

    private:
        explicit Error(Kind kind) : kind_(kind) {}
        Kind kind_;
    };

    // The file's bytes for a record. Sealing draws a fresh nonce, so sealing one record
    // twice gives two different files. Throws what encoding, sealing or signing throws.
    template <class Record>
    static std::vector<std::uint8_t> seal(const Record& record, const RepositoryKeys& keys,
                                          const BlobCipher& cipher) {
        const std::string json = RepositoryJSON::encoder(false).encode(record);
        return sealed(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
                      keys, cipher);
    }

    // The record in a file: tooSmall, then signatureInvalid (checked before anything
    // is decrypted), then the BlobCipherError of opening the unit, then
    // payloadUnreadable when the JSON is not this record.
    template <class Record>
    static Record open(std::span<const std::uint8_t> file, const RepositoryKeys& keys,
                       const BlobCipher& cipher) {
        const std::vector<std::uint8_t> json = verifiedPayload(file, keys, cipher);
        try {
            return RepositoryJSON::decoder().decode<Record>(std::span<const std::uint8_t>(json));
        } catch (const DecodingError&) {
            throw Error::payloadUnreadable();
        } catch (const JSON::exception&) {
            throw Error::payloadUnreadable();
        }
    }

private:
    static std::vector<std::uint8_t> sealed(std::span<const std::uint8_t> json,
                                            const RepositoryKeys& keys, const BlobCipher& cipher);
    static std::vector<std::uint8_t> verifiedPayload(std::span<const std::uint8_t> file,
                                                     const RepositoryKeys& keys,
                                                     const BlobCipher& cipher);
};

std::ostream& operator<<(std::ostream& stream, const SignedFile::Error& error);

}  // namespace tandrel

template <>
struct std::hash<tandrel::SignedFile::Error> {
    std::size_t operator()(const tandrel::SignedFile::Error& error) const noexcept {
        return static_cast<std::size_t>(error.kind());
    }
};
