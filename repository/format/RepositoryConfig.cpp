/*
 * Builds, writes and reads a repository's configuration file. Writing runs from encoded() through
 * the JSON encoder to encode; reading runs from the byte form of decode through the JSON decoder
 * to the field-by-field decode. That inner step only fills the fields, and the byte form then
 * judges them, in the order magic, version, ID length, passphrase settings. The order decides
 * which Error a caller sees when several things are wrong.
 */
#include "repository/format/RepositoryConfig.hpp"

#include "core/model/RepositoryJSON.hpp"

namespace tandrel {
namespace {

// The iteration count comes from the file, so this bound keeps a configuration from asking for an
// arbitrarily long key derivation. Exactly 10,000,000 still passes.
constexpr std::int64_t maximumKDFIterations = 10'000'000;
constexpr std::size_t kdfSaltBytes = 16;

}  // namespace

// ---- Error ----

RepositoryConfig::Error::Error(Kind kind, std::int64_t found, ClosedRange supported,
                               std::string text)
    : kind_(kind), found_(found), supported_(supported), text_(std::move(text)) {
    // The text is built here once because what() is noexcept and returns a pointer into
    // description_, which must live as long as the error. For version 3 against the range 1 to 2
    // it reads unsupportedVersion(found: 3, supported: 1...2).
    switch (kind_) {
        case Kind::unsupportedVersion:
            description_ = "unsupportedVersion(found: " + std::to_string(found_) +
                           ", supported: " + std::to_string(supported_.lowerBound) + "..." +
                           std::to_string(supported_.upperBound) + ")";
            break;
        case Kind::malformed:
            description_ = "malformed(\"" + text_ + "\")";
            break;
        case Kind::notARepository:
            description_ = "notARepository";
            break;
    }
}

RepositoryConfig::Error RepositoryConfig::Error::unsupportedVersion(std::int64_t found,
                                                                    ClosedRange supported) {
    return Error(Kind::unsupportedVersion, found, supported, {});
}
RepositoryConfig::Error RepositoryConfig::Error::malformed(std::string text) {
    // The zero number and range are fillers. Equality compares them as well, so they must be the
    // same in each malformed error for the text alone to decide.
    return Error(Kind::malformed, 0, {0, 0}, std::move(text));
}
RepositoryConfig::Error RepositoryConfig::Error::notARepository() {
    return Error(Kind::notARepository, 0, {0, 0}, {});
}

std::ostream& operator<<(std::ostream& stream, const RepositoryConfig::Error& error) {
    return stream << error.what();
}

// ---- Nested records ----

JSON RepositoryConfig::Chunker::encode(const JSONEncoding& encoding) const {
    return JSON{{"algorithm", encoding.encode(algorithm)},
                {"minSize", encoding.encode(minSize)},
                {"avgSize", encoding.encode(avgSize)},
                {"maxSize", encoding.encode(maxSize)},
                {"normalization", encoding.encode(normalization)}};
}

RepositoryConfig::Chunker RepositoryConfig::Chunker::decode(const JSONDecoding& decoding) {
    Chunker chunker;
    chunker.algorithm = decoding.decode<std::string>("algorithm");
    chunker.minSize = decoding.decode<std::int64_t>("minSize");
    chunker.avgSize = decoding.decode<std::int64_t>("avgSize");
    chunker.maxSize = decoding.decode<std::int64_t>("maxSize");
    chunker.normalization = decoding.decode<std::int64_t>("normalization");
    return chunker;
}

JSON RepositoryConfig::KDF::encode(const JSONEncoding& encoding) const {
    return JSON{{"algorithm", encoding.encode(algorithm)},
                {"salt", encoding.encode(salt)},
                {"iterations", encoding.encode(iterations)}};
}

RepositoryConfig::KDF RepositoryConfig::KDF::decode(const JSONDecoding& decoding) {
    // KDF has no default constructor, so its values are read straight into the arguments. C++
    // leaves the order of those reads open, so which key is reported first can differ when several
    // are bad.
    return KDF(decoding.decode<std::string>("algorithm"), decoding.decode<Bytes>("salt"),
               decoding.decode<std::int64_t>("iterations"));
}

// ---- Configuration ----

RepositoryConfig::RepositoryConfig(const RepositoryID& repositoryID, std::string createdBy,
                                   Date createdAt, std::int64_t formatVersion)
    : magic(RepositoryFormat::magic),
      formatVersion(formatVersion),
      repositoryID(repositoryID.bytes().begin(), repositoryID.bytes().end()),
      createdAt(createdAt.repositoryPrecision()),
      createdBy(std::move(createdBy)),
      cipher("ChaCha20-Poly1305"),
      hash("SHA-256"),
      blobID("HMAC-SHA256"),
      signature("Ed25519"),
      packTargetSize(RepositoryFormat::packTargetBytes) {}

std::optional<RepositoryID> RepositoryConfig::identity() const {
    // The length can be wrong only in a configuration that did not pass through the byte form of
    // decode, or whose public field was changed afterwards.
    return RepositoryID::fromBytes(repositoryID);
}

JSON RepositoryConfig::encode(const JSONEncoding& encoding) const {
    JSON json{{"magic", encoding.encode(magic)},
              {"formatVersion", encoding.encode(formatVersion)},
              {"repositoryID", encoding.encode(repositoryID)},
              {"createdAt", encoding.encode(createdAt)},
              {"createdBy", encoding.encode(createdBy)},
              {"cipher", encoding.encode(cipher)},
              {"hash", encoding.encode(hash)},
              {"blobID", encoding.encode(blobID)},
              {"signature", encoding.encode(signature)},
              {"packTargetSize", encoding.encode(packTargetSize)},
              {"chunker", encoding.encode(chunker)}};
    // The key is present only when a passphrase setting exists; its absence is how decode learns
    // that there is none.
    if (kdf) json["kdf"] = encoding.encode(*kdf);
    return json;
}

RepositoryConfig RepositoryConfig::decode(const JSONDecoding& decoding) {
    // The private default constructor leaves formatVersion at 0 and the strings empty until the
    // reads below fill them. Nothing is judged at this stage: a foreign magic or a version of 9
    // gets through here.
    RepositoryConfig config;
    config.magic = decoding.decode<std::string>("magic");
    config.formatVersion = decoding.decode<std::int64_t>("formatVersion");
    config.repositoryID = decoding.decode<Bytes>("repositoryID");
    config.createdAt = decoding.decode<Date>("createdAt");
    config.createdBy = decoding.decode<std::string>("createdBy");
    config.cipher = decoding.decode<std::string>("cipher");
    config.hash = decoding.decode<std::string>("hash");
    config.blobID = decoding.decode<std::string>("blobID");
    config.signature = decoding.decode<std::string>("signature");
    config.packTargetSize = decoding.decode<std::int64_t>("packTargetSize");
    config.chunker = decoding.decode<Chunker>("chunker");
    config.kdf = decoding.decodeIfPresent<KDF>("kdf");
    return config;
}

RepositoryConfig::Bytes RepositoryConfig::encoded() const {
    const std::string text = RepositoryJSON::encoder(true).encode(*this);
    return Bytes(text.begin(), text.end());
}

RepositoryConfig RepositoryConfig::decode(std::span<const std::uint8_t> bytes) {
    // Held in an optional because the value is assigned inside the try block but used after it,
    // where a plain variable would need a starting value.
    std::optional<RepositoryConfig> decoded;
    try {
        decoded = RepositoryJSON::decoder().decode<RepositoryConfig>(bytes);
    } catch (const DecodingError&) {
        throw Error::notARepository();
    } catch (const JSON::exception&) {
        // The JSON library's own exceptions are turned into the same error, since callers are
        // promised Error and nothing else.
        throw Error::notARepository();
    }
    RepositoryConfig& config = *decoded;
    // Checked before the version, so that a foreign file with matching keys is called
    // notARepository rather than a repository of an unsupported version.
    if (config.magic != RepositoryFormat::magic) throw Error::notARepository();
    // Versions 1 and 2 pass; 0 and 3 are refused. The fields were decoded first, so a format that
    // dropped a required key would end as notARepository and not reach this test.
    if (!RepositoryFormat::supportedVersions.contains(config.formatVersion)) {
        throw Error::unsupportedVersion(config.formatVersion, RepositoryFormat::supportedVersions);
    }
    if (config.repositoryID.size() != RepositoryID::length)
        throw Error::malformed("repositoryID is not 32 bytes");
    // No passphrase setting at all is valid. One that is present must meet every condition: the
    // single known algorithm name, a 16-byte salt and 1 to 10,000,000 iterations, so zero and
    // negative counts are refused.
    if (config.kdf && (config.kdf->algorithm != KDF::passphraseAlgorithm ||
                       config.kdf->salt.size() != kdfSaltBytes || config.kdf->iterations < 1 ||
                       config.kdf->iterations > maximumKDFIterations)) {
        throw Error::malformed("kdf is not a passphrase setting Tandrel writes");
    }
    return config;
}

}  // namespace tandrel
