/*
 * Seals a repository's master key under a key-encryption key, recovers it, and turns the result
 * into JSON and back. The wrap overloads obtain that key from their own kind of secret and hand it
 * to wrapUsing; the unwrap overloads first compare the file's method, then hand the key to
 * unwrapUsing. The method's text is the seal's associated data, so it must be the same on both
 * paths. Reading checks the JSON form alone, so a wrong nonce or ciphertext size shows up on
 * unwrapping.
 */
#include "crypto/KeyFile.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/util/Hex.hpp"
#include "crypto/CryptoInfo.hpp"
#include "crypto/Passphrase.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HKDFSHA256.hpp"
#include "platform/crypto/SHA256.hpp"

namespace tandrel {
namespace {

constexpr std::size_t kMasterKeyBytes = 32;
constexpr std::size_t kKeyIDBytes = 16;

// These bytes go into the seal and into the key ID, so changing a method's text would leave
// existing files unable to unwrap.
std::span<const std::uint8_t> methodBytes(KeyFile::Method method) {
    return CryptoInfo::bytes(KeyFile::rawValue(method));
}

// The repository ID enters the derivation, so a file unwraps only with the ID it was wrapped
// under, even when the recovery key is right.
SymmetricKey recoveryKEK(const RecoveryKey& recoveryKey, const RepositoryID& repositoryID) {
    return HKDFSHA256::deriveKey(recoveryKey.rawBytes(), repositoryID.bytes(),
                                 CryptoInfo::bytes(CryptoInfo::recovery), 32);
}

// Hashes label, method text and key in that order and keeps the first 16 of the 32 digest bytes,
// giving 32 hexadecimal digits. Nonce, hint and date stay out, so wrapping twice with one key and
// method gives the same ID.
std::string identifier(const SymmetricKey& kek, KeyFile::Method method) {
    SHA256 digest;
    digest.update(CryptoInfo::bytes(CryptoInfo::keyFile));
    digest.update(methodBytes(method));
    digest.update(kek.bytes());
    const auto full = digest.finalize();
    return Hex::encode(std::span(full).first(kKeyIDBytes));
}

KeyFile wrapUsing(const SymmetricKey& masterKey, const SymmetricKey& kek, KeyFile::Method method,
                  std::optional<std::string> hint, Date createdAt) {
    // One key-encryption key may seal several times, and ChaCha20-Poly1305 must not meet the same
    // key and nonce twice.
    const auto nonce = ChaChaPoly::randomNonce();
    KeyFile file;
    file.wrapped = ChaChaPoly::seal(masterKey.bytes(), kek, nonce, methodBytes(method));
    file.keyID = identifier(kek, method);
    file.method = method;
    file.createdAt = createdAt.repositoryPrecision();
    file.nonce.assign(nonce.begin(), nonce.end());
    file.hint = std::move(hint);
    return file;
}

SymmetricKey unwrapUsing(const KeyFile& file, const SymmetricKey& kek) {
    // A file no longer than its tag holds no key. The check also keeps the subtraction below from
    // wrapping round: 16 bytes are refused here, 17 go on to the cipher.
    if (file.wrapped.size() <= ChaChaPoly::tagSize) throw KeyFile::Error::malformed();
    // The key is decrypted into the very buffer that later moves into the returned SymmetricKey,
    // so no second copy is made here.
    SecureBytes plaintext(file.wrapped.size() - ChaChaPoly::tagSize);
    try {
        ChaChaPoly::open(file.wrapped, kek, file.nonce, methodBytes(file.method),
                         plaintext.mutableSpan());
    } catch (const CryptoError&) {
        // A nonce of the wrong size and a tag that does not verify look the same.
        throw KeyFile::Error::wrongKey();
    }
    // The tag has verified by now, so the content is what was sealed but is no master key. A good
    // file has 32 + 16 = 48 bytes in wrapped.
    if (plaintext.size() != kMasterKeyBytes) throw KeyFile::Error::malformed();
    return SymmetricKey(std::move(plaintext));
}

// Callers run this before they derive a key, so a file of another method costs no PBKDF2 work. It
// reports wrongKey because the file itself may be sound.
void requireMethod(const KeyFile& file, KeyFile::Method method) {
    if (file.method != method) throw KeyFile::Error::wrongKey();
}

}  // namespace

std::string_view KeyFile::rawValue(Method method) {
    switch (method) {
        case Method::recoveryKey:
            return "recoveryKey";
        case Method::deviceKey:
            return "deviceKey";
        case Method::passphrase:
            return "passphrase";
    }
    // Reached only by a value outside the enumeration, as the switch returns for each named
    // method.
    return "";
}

// Inverts rawValue by comparing with its results, exactly and case-sensitively. A new method must
// join this list too, or files carrying it are refused on reading.
std::optional<KeyFile::Method> KeyFile::methodNamed(std::string_view rawValue) {
    for (const Method candidate : {Method::recoveryKey, Method::deviceKey, Method::passphrase}) {
        if (KeyFile::rawValue(candidate) == rawValue) return candidate;
    }
    return std::nullopt;
}

const char* KeyFile::Error::what() const noexcept {
    switch (kind) {
        case Kind::methodNotImplemented:
            return "methodNotImplemented";
        case Kind::wrongKey:
            return "wrongKey";
        case Kind::malformed:
            return "malformed";
        case Kind::wouldRemoveLastPortableKey:
            return "wouldRemoveLastPortableKey";
    }
    return "keyFileError";
}

KeyFile KeyFile::wrap(const SymmetricKey& masterKey, const RecoveryKey& with,
                      const RepositoryID& repositoryID, std::optional<std::string> hint,
                      Date createdAt) {
    return wrapUsing(masterKey, recoveryKEK(with, repositoryID), Method::recoveryKey,
                     std::move(hint), createdAt);
}

KeyFile KeyFile::wrap(const SymmetricKey& masterKey, const SymmetricKey& withDeviceKey,
                      std::optional<std::string> hint, Date createdAt) {
    return wrapUsing(masterKey, withDeviceKey, Method::deviceKey, std::move(hint), createdAt);
}

KeyFile KeyFile::wrap(const SymmetricKey& masterKey, std::string_view with,
                      std::span<const std::uint8_t> salt, std::int64_t iterations,
                      std::optional<std::string> hint, Date createdAt) {
    return wrapUsing(masterKey, Passphrase::wrappingKey(with, salt, iterations), Method::passphrase,
                     std::move(hint), createdAt);
}

SymmetricKey KeyFile::unwrap(const RecoveryKey& with, const RepositoryID& repositoryID) const {
    requireMethod(*this, Method::recoveryKey);
    return unwrapUsing(*this, recoveryKEK(with, repositoryID));
}

SymmetricKey KeyFile::unwrap(const SymmetricKey& withDeviceKey) const {
    requireMethod(*this, Method::deviceKey);
    return unwrapUsing(*this, withDeviceKey);
}

SymmetricKey KeyFile::unwrap(std::string_view with, std::span<const std::uint8_t> salt,
                             std::int64_t iterations) const {
    requireMethod(*this, Method::passphrase);
    return unwrapUsing(*this, Passphrase::wrappingKey(with, salt, iterations));
}

SymmetricKey KeyFile::unwrapWithPassphraseKey(const SymmetricKey& passphraseKey) const {
    requireMethod(*this, Method::passphrase);
    return unwrapUsing(*this, passphraseKey);
}

std::vector<std::uint8_t> KeyFile::encoded() const {
    const std::string text = RepositoryJSON::encoder(true).encode(*this);
    return {text.begin(), text.end()};
}

KeyFile KeyFile::decode(std::span<const std::uint8_t> bytes) {
    try {
        // Broken JSON and an unknown method end in the same error; which it was is not passed on.
        return RepositoryJSON::decoder().decode<KeyFile>(bytes);
    } catch (const DecodingError&) {
        throw Error::malformed();
    }
}

JSON KeyFile::encode(const JSONEncoding& encoding) const {
    JSON json{
        {"createdAt", encoding.encode(createdAt)}, {"keyID", encoding.encode(keyID)},
        {"method", std::string(rawValue(method))}, {"nonce", encoding.encode(nonce)},
        {"wrapped", encoding.encode(wrapped)},
    };
    // Without a hint the member is left out, and decodeIfPresent reads that absence back as no
    // hint. An empty hint is still written.
    if (hint) json["hint"] = encoding.encode(*hint);
    return json;
}

KeyFile KeyFile::decode(const JSONDecoding& decoding) {
    KeyFile file;
    file.createdAt = decoding.decode<Date>("createdAt");
    file.hint = decoding.decodeIfPresent<std::string>("hint");
    file.keyID = decoding.decode<std::string>("keyID");
    // The member's own decoding is kept so that an unknown text is reported against it and not
    // against the whole object. The dereference further down relies on dataCorrupted throwing.
    const JSONDecoding methodMember = decoding["method"];
    const auto method = methodNamed(methodMember.decode<std::string>());
    if (!method) methodMember.dataCorrupted("Cannot initialize Method from an unknown raw value.");
    file.method = *method;
    file.nonce = decoding.decode<std::vector<std::uint8_t>>("nonce");
    file.wrapped = decoding.decode<std::vector<std::uint8_t>>("wrapped");
    return file;
}

// Compares key IDs, so a duplicate of the file being removed does not count as a survivor. With
// one passphrase file and one device file, removing the passphrase file gives false and removing
// the device file gives true. An empty list gives false.
bool KeyFileSet::canRemove(const KeyFile& keyFile, std::span<const KeyFile> from) {
    for (const KeyFile& other : from) {
        if (other.keyID != keyFile.keyID && KeyFile::isPortable(other.method)) return true;
    }
    return false;
}

}  // namespace tandrel
