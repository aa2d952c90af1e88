#pragma once
// The unencrypted configuration file at a repository's root: proof that a folder is
// a repository, the format version that wrote it, the repository ID every key is
// bound to, the algorithms in use and, with a passphrase, its derivation settings.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "crypto/BlobCipher.hpp"
#include "repository/format/RepositoryFormat.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

struct RepositoryConfig {
    using Bytes = std::vector<std::uint8_t>;

    // How the repository's chunks were cut. Recorded, never read back to cut.
    struct Chunker {
        std::string algorithm = "FastCDC";
        std::int64_t minSize = RepositoryFormat::chunkMinBytes;
        std::int64_t avgSize = RepositoryFormat::chunkAvgBytes;
        std::int64_t maxSize = RepositoryFormat::chunkMaxBytes;
        std::int64_t normalization = RepositoryFormat::chunkNormalization;

        JSON encode(const JSONEncoding& encoding) const;
        static Chunker decode(const JSONDecoding& decoding);
        friend bool operator==(const Chunker&, const Chunker&) = default;
    };

    // The passphrase derivation settings, present only when a passphrase can unlock.
    struct KDF {
        static constexpr std::string_view passphraseAlgorithm = "PBKDF2-HMAC-SHA256";

        std::string algorithm;
        Bytes salt;
        std::int64_t iterations = 0;

        KDF(std::string algorithm, Bytes salt, std::int64_t iterations)
            : algorithm(std::move(algorithm)), salt(std::move(salt)), iterations(iterations) {}

        JSON encode(const JSONEncoding& encoding) const;
        static KDF decode(const JSONDecoding& decoding);
        friend bool operator==(const KDF&, const KDF&) = default;
    };

    // No sentence of its own; the repository's presentation chooses one.
    class Error : public std::exception {
    public:
        enum class Kind { unsupportedVersion, malformed, notARepository };

        static Error unsupportedVersion(std::int64_t found, ClosedRange supported);
        static Error malformed(std::string text);
        static Error notARepository();

        Kind kind() const { return kind_; }
        std::int64_t found() const { return found_; }                // unsupportedVersion
        const ClosedRange& supported() const { return supported_; }  // unsupportedVersion
        const std::string& text() const { return text_; }            // malformed

        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.found_ == b.found_ && a.supported_ == b.supported_ &&
                   a.text_ == b.text_;
        }

    private:
        Error(Kind kind, std::int64_t found, ClosedRange supported, std::string text);

        Kind kind_;
        std::int64_t found_ = 0;
        ClosedRange supported_{0, 0};
        std::string text_;
        std::string description_;
    };

    std::string magic;
    std::int64_t formatVersion = 0;
    Bytes repositoryID;
    Date createdAt;
    std::string createdBy;
    std::string cipher;
    std::string hash;
    std::string blobID;
    std::string signature;
    std::int64_t packTargetSize = 0;
    Chunker chunker;
    std::optional<KDF> kdf;

    // A new repository's configuration; the time is kept to whole milliseconds and
    // there is no passphrase setting. Checks nothing: creation checks the version.
    RepositoryConfig(const RepositoryID& repositoryID, std::string createdBy, Date createdAt,
                     std::int64_t formatVersion);

    // The repository ID, or nothing when the stored one is not 32 bytes.
    std::optional<RepositoryID> identity() const;
    // How this repository's blobs are sealed: the first format version kept twelve
    // zero bytes as nonce; every later one stores a derived nonce with each blob.
    BlobCipher::Sealing blobSealing() const {
        return formatVersion == 1 ? BlobCipher::Sealing::fixedNonce
                                  : BlobCipher::Sealing::nonceFromStoredBytes;
    }

    // The file's bytes: pretty-printed JSON with sorted keys.
    Bytes encoded() const;
    // A validated configuration from the file's bytes; throws Error only.
    static RepositoryConfig decode(std::span<const std::uint8_t> bytes);

    JSON encode(const JSONEncoding& encoding) const;
    static RepositoryConfig decode(const JSONDecoding& decoding);
    friend bool operator==(const RepositoryConfig&, const RepositoryConfig&) = default;

private:
    RepositoryConfig() = default;
};

std::ostream& operator<<(std::ostream& stream, const RepositoryConfig::Error& error);

}  // namespace tandrel
