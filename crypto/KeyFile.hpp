#pragma once
// A key file: the repository's master key sealed under a key-encryption key that one
// secret produces (a recovery key, a device key or a passphrase), with its JSON form.
// The master key is never stored in the clear.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "crypto/RecoveryKey.hpp"
#include "platform/crypto/SymmetricKey.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class KeyFile {
public:
    enum class Method { recoveryKey, deviceKey, passphrase };

    // The method's stored text, also the seal's associated data and part of the key ID.
    static std::string_view rawValue(Method method);
    static std::optional<Method> methodNamed(std::string_view rawValue);
    // Whether the method still opens the repository once a particular computer is gone.
    static bool isPortable(Method method) { return method != Method::deviceKey; }

    // No sentence of its own; the repository's presentation chooses one.
    class Error : public std::exception {
    public:
        enum class Kind { methodNotImplemented, wrongKey, malformed, wouldRemoveLastPortableKey };

        static Error methodNotImplemented(Method method) {
            return Error(Kind::methodNotImplemented, method);
        }
        static Error wrongKey() { return Error(Kind::wrongKey, Method::recoveryKey); }
        static Error malformed() { return Error(Kind::malformed, Method::recoveryKey); }
        static Error wouldRemoveLastPortableKey() {
            return Error(Kind::wouldRemoveLastPortableKey, Method::recoveryKey);
        }

        Kind kind;
        // Meaningful for methodNotImplemented only.
        Method method;

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind == b.kind && a.method == b.method;
        }
        const char* what() const noexcept override;

    private:
        Error(Kind kind, Method method) : kind(kind), method(method) {}
    };

    // 32 lower-case hexadecimal digits naming the file; never used to unwrap.
    std::string keyID;
    Method method = Method::recoveryKey;
    // When the file was made, to the millisecond.
    Date createdAt;
    // Free text of the caller's, stored in the clear.
    std::optional<std::string> hint;
    // The 12-byte nonce of the seal.
    std::vector<std::uint8_t> nonce;
    // The sealed master key followed by its 16-byte tag.
    std::vector<std::uint8_t> wrapped;

    friend bool operator==(const KeyFile&, const KeyFile&) = default;

    // Wrapping: each derives its key-encryption key, then seals under a fresh random
    // nonce (SecureRandomError if the source fails; CryptoError if the cipher does).
    static KeyFile wrap(const SymmetricKey& masterKey, const RecoveryKey& with,
                        const RepositoryID& repositoryID, std::optional<std::string> hint,
                        Date createdAt);
    static KeyFile wrap(const SymmetricKey& masterKey, const SymmetricKey& withDeviceKey,
                        std::optional<std::string> hint, Date createdAt);
    // Also throws Passphrase::Failure, before anything is sealed.
    static KeyFile wrap(const SymmetricKey& masterKey, std::string_view with,
                        std::span<const std::uint8_t> salt, std::int64_t iterations,
                        std::optional<std::string> hint, Date createdAt);

    // Unwrapping gives the 256-bit master key back; throws Error (wrongKey at once when
    // the file belongs to another method).
    SymmetricKey unwrap(const RecoveryKey& with, const RepositoryID& repositoryID) const;
    SymmetricKey unwrap(const SymmetricKey& withDeviceKey) const;
    // Also throws Passphrase::Failure, unchanged.
    SymmetricKey unwrap(std::string_view with, std::span<const std::uint8_t> salt,
                        std::int64_t iterations) const;
    // As above with the key Passphrase::wrappingKey gave, so that a caller trying several
    // passphrase files, which share one salt and count, derives it once.
    SymmetricKey unwrapWithPassphraseKey(const SymmetricKey& passphraseKey) const;

    // The pretty-printed repository JSON of the file.
    std::vector<std::uint8_t> encoded() const;
    // Reads a key file; anything unreadable is Error::malformed. Sizes are checked
    // only when unwrapping.
    static KeyFile decode(std::span<const std::uint8_t> bytes);

    JSON encode(const JSONEncoding& encoding) const;
    static KeyFile decode(const JSONDecoding& decoding);
};

namespace KeyFileSet {
// Whether removing `keyFile` (every file with its key ID) still leaves a portable key.
bool canRemove(const KeyFile& keyFile, std::span<const KeyFile> from);
}  // namespace KeyFileSet

}  // namespace tandrel
