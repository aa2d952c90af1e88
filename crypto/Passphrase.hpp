#pragma once
// Turns a passphrase of the user's own into a 256-bit key-encryption key with
// PBKDF2-HMAC-SHA256. The salt and iteration count belong to the repository.

#include "platform/crypto/SymmetricKey.hpp"

#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace tandrel::Passphrase {

struct IterationRange {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    constexpr bool contains(std::int64_t count) const {
        return count >= lowerBound && count <= upperBound;
    }
};

// Given to every new passphrase.
inline constexpr std::int64_t defaultIterations = 600000;
// The only counts a derivation accepts; the configuration file holds one of them.
inline constexpr IterationRange acceptedIterations{1, 10000000};
// The fewest user-perceived characters a passphrase may have.
inline constexpr std::int64_t minimumLength = 12;

// No sentence of its own: the application says what it asks of a passphrase.
class Failure : public std::exception {
public:
    enum class Kind { tooShort, derivationFailed };

    static Failure tooShort(std::int64_t minimum) { return Failure(Kind::tooShort, minimum); }
    static Failure derivationFailed() { return Failure(Kind::derivationFailed, 0); }

    Kind kind;
    std::int64_t minimum;

    friend bool operator==(const Failure& a, const Failure& b) {
        return a.kind == b.kind && a.minimum == b.minimum;
    }
    const char* what() const noexcept override;

private:
    Failure(Kind kind, std::int64_t minimum) : kind(kind), minimum(minimum) {}
};

// The key-encryption key of `from` (taken in composed normal form, nothing trimmed)
// under `salt` in `iterations` rounds; throws Failure. Costly by design.
SymmetricKey wrappingKey(std::string_view from, std::span<const std::uint8_t> salt,
                         std::int64_t iterations);

// 16 fresh salt bytes; throws SecureRandomError rather than hand out an unfilled salt.
std::vector<std::uint8_t> newSalt();

}  // namespace tandrel::Passphrase
