/*
 * Pins the exact text of the configuration file, its round trip and the inputs that decoding
 * refuses. The tests share one fixed configuration. changed() encodes it, alters the parsed JSON
 * and returns the bytes, so a refusal can be traced to that alteration. Errors are compared as
 * whole values, details included, which also fixes which check comes first when an input breaks
 * more than one rule.
 */
#include "repository/format/RepositoryConfig.hpp"

#include "core/model/RepositoryJSON.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tandrel::repositoryConfigTests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the identifier with its own indexes, 0 to 31. In base64 that is the text from AAECAwQF to
// Hh8= in the golden file, where a lost or swapped byte would show.
RepositoryID fixedRepositoryID() {
    RepositoryID::Bytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return RepositoryID(bytes);
}

// 2026-01-05T08:30:00.250Z, plus a little that the file does not keep.
const Date createdAt = Date::fromUnixTime(1767601800.2504);

RepositoryConfig fixedConfig() {
    return RepositoryConfig(fixedRepositoryID(), "Tandrel/1.0 (Linux 6.1.0)", createdAt, 2);
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The return after ADD_FAILURE() only satisfies the signature. It may equal the error a case
// expects, but the test has failed by then. Exceptions of other types pass through to the test.
RepositoryConfig::Error decodeError(const Bytes& bytes) {
    try {
        RepositoryConfig::decode(bytes);
    } catch (const RepositoryConfig::Error& error) {
        return error;
    }
    ADD_FAILURE() << "decoded: " << text(bytes);
    return RepositoryConfig::Error::notARepository();
}

// The configuration's JSON after a change.
Bytes changed(const std::function<void(JSON&)>& change) {
    // dump() writes compact JSON, not the indented layout of the golden file, so these cases also
    // show that decoding does not depend on the layout.
    JSON json = JSON::parse(text(fixedConfig().encoded()));
    change(json);
    return bytesOf(json.dump());
}

TEST(RepositoryConfig, GoldenFile) {
    // Compared character by character: keys in alphabetical order, two spaces of indentation, no
    // line break at the end and no kdf entry. A difference here means that newly written
    // repositories get a different file.
    const std::string expected = R"json({
  "blobID": "HMAC-SHA256",
  "chunker": {
    "algorithm": "FastCDC",
    "avgSize": 1048576,
    "maxSize": 4194304,
    "minSize": 524288,
    "normalization": 2
  },
  "cipher": "ChaCha20-Poly1305",
  "createdAt": "2026-01-05T08:30:00.250Z",
  "createdBy": "Tandrel/1.0 (Linux 6.1.0)",
  "formatVersion": 2,
  "hash": "SHA-256",
  "magic": "tandrel-repository",
  "packTargetSize": 67108864,
  "repositoryID": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
  "signature": "Ed25519"
})json";
    EXPECT_EQ(text(fixedConfig().encoded()), expected);
}

TEST(RepositoryConfig, RoundTripsWithAndWithoutAPassphraseSetting) {
    const RepositoryConfig plain = fixedConfig();
    // The constructor already reduces the time to what the file keeps, from .2504 to .250 seconds.
    // Otherwise the decoded configuration would differ from the one it came from by 0.4
    // milliseconds.
    EXPECT_EQ(plain.createdAt, createdAt.repositoryPrecision());
    const RepositoryConfig decoded = RepositoryConfig::decode(plain.encoded());
    EXPECT_EQ(decoded, plain);
    // Without a passphrase setting the key is left out altogether, not written as null.
    EXPECT_EQ(text(decoded.encoded()).find("kdf"), std::string::npos);
    EXPECT_EQ(decoded.identity(), fixedRepositoryID());

    RepositoryConfig withPassphrase = plain;
    withPassphrase.kdf = RepositoryConfig::KDF("PBKDF2-HMAC-SHA256", Bytes(16, 7), 600000);
    const std::string encoded = text(withPassphrase.encoded());
    // The text searched for runs on into the magic entry, so it pins the place of kdf in the
    // alphabetical order as well as its content. Sixteen bytes of 7 give the 24 characters of the
    // salt.
    EXPECT_NE(encoded.find(R"("kdf": {
    "algorithm": "PBKDF2-HMAC-SHA256",
    "iterations": 600000,
    "salt": "BwcHBwcHBwcHBwcHBwcHBw=="
  },
  "magic")"),
              std::string::npos);
    EXPECT_EQ(RepositoryConfig::decode(bytesOf(encoded)), withPassphrase);

    // Other algorithm names are recorded, not acted on.
    const auto otherCipher =
        RepositoryConfig::decode(changed([](JSON& j) { j["cipher"] = "AES"; }));
    EXPECT_EQ(otherCipher.cipher, "AES");
    // The format version selects how blobs are sealed: version 1 gives the fixed nonce, version 2
    // the nonce from the stored bytes.
    const auto version1 =
        RepositoryConfig::decode(changed([](JSON& j) { j["formatVersion"] = 1; }));
    EXPECT_EQ(version1.formatVersion, 1);
    EXPECT_EQ(version1.blobSealing(), BlobCipher::Sealing::fixedNonce);
    EXPECT_EQ(decoded.blobSealing(), BlobCipher::Sealing::nonceFromStoredBytes);
    // Unknown keys are accepted and do not stop the decoding.
    EXPECT_NO_THROW(RepositoryConfig::decode(changed([](JSON& j) { j["unknown"] = {1, 2}; })));
}

TEST(RepositoryConfig, DecodingRefusesWhatTandrelNeverWrites) {
    using Error = RepositoryConfig::Error;
    // Each unacceptable kdf gives this same error, whichever of its three values is wrong.
    const Error kdfText = Error::malformed("kdf is not a passphrase setting Tandrel writes");
    // The inner function copies the three values. The salt passes through the repository's own
    // encoder, so it has the form a real file would have.
    auto withKDF = [](std::string algorithm, std::size_t saltBytes, std::int64_t iterations) {
        return changed([=](JSON& j) {
            j["kdf"] = JSON{
                {"algorithm", algorithm},
                {"salt", JSON::parse(RepositoryJSON::encoder(false).encode(Bytes(saltBytes, 1)))},
                {"iterations", iterations}};
        });
    };
    // Missing fields, wrong types, a time without milliseconds and a magic in other letter case
    // all count as no repository. The numeric cases sit just outside their limits: versions 0 and
    // 3 around 1 to 2, identifiers of 31 and 33 bytes, salts of 15 and 17 bytes, and 0 and
    // 10000001 iterations.
    const std::pair<Bytes, Error> cases[] = {
        {bytesOf("not json"), Error::notARepository()},
        {bytesOf("[]"), Error::notARepository()},
        {changed([](JSON& j) { j.erase("hash"); }), Error::notARepository()},
        {changed([](JSON& j) { j["formatVersion"] = "2"; }), Error::notARepository()},
        {changed([](JSON& j) { j["formatVersion"] = 2.5; }), Error::notARepository()},
        {changed([](JSON& j) { j["createdAt"] = "2026-01-05T08:30:00Z"; }),
         Error::notARepository()},
        {changed([](JSON& j) { j["magic"] = "Tandrel-Repository"; }), Error::notARepository()},
        {changed([](JSON& j) { j["formatVersion"] = 0; }), Error::unsupportedVersion(0, {1, 2})},
        {changed([](JSON& j) { j["formatVersion"] = 3; }), Error::unsupportedVersion(3, {1, 2})},
        // the version is judged before the identifier
        {changed([](JSON& j) {
             j["formatVersion"] = 3;
             // Decodes to three bytes, so this input breaks both rules and the error shows which
             // was judged first.
             j["repositoryID"] = "AAAA";
         }),
         Error::unsupportedVersion(3, {1, 2})},
        {changed(
             [](JSON& j) { j["repositoryID"] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="; }),
         Error::malformed("repositoryID is not 32 bytes")},
        {changed(
             [](JSON& j) { j["repositoryID"] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"; }),
         Error::malformed("repositoryID is not 32 bytes")},
        {withKDF("PBKDF2-HMAC-SHA1", 16, 600000), kdfText},
        {withKDF("PBKDF2-HMAC-SHA256", 15, 600000), kdfText},
        {withKDF("PBKDF2-HMAC-SHA256", 17, 600000), kdfText},
        {withKDF("PBKDF2-HMAC-SHA256", 16, 0), kdfText},
        {withKDF("PBKDF2-HMAC-SHA256", 16, 10000001), kdfText},
    };
    for (const auto& [bytes, error] : cases)
        EXPECT_EQ(decodeError(bytes), error) << text(bytes);

    // Both ends of the allowed range, 1 and 10000000, are themselves accepted.
    for (const std::int64_t iterations : {std::int64_t{1}, std::int64_t{10000000}}) {
        EXPECT_EQ(
            RepositoryConfig::decode(withKDF("PBKDF2-HMAC-SHA256", 16, iterations)).kdf->iterations,
            iterations);
    }
}

}  // namespace
}  // namespace tandrel::repositoryConfigTests
