#pragma once
// The recovery key: 25 random bytes the user writes down, which always open the
// repository. Its text is 40 data characters and 5 check characters of a 32-symbol
// alphabet, in nine groups of five joined by dashes. Reading forgives case, missing
// or extra dashes, white space and the look-alikes I, L and O.

#include "platform/crypto/SecureBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace tandrel {

// Why a typed recovery key was not accepted. Carries no sentence for the user; the
// repository's presentation chooses one.
class RecoveryKeyError : public std::exception {
public:
    enum class Kind { wrongLength, invalidCharacter, checksumMismatch };

    static RecoveryKeyError wrongLength(std::size_t expected, std::size_t got);
    // `character` exactly as typed; `atIndex` counts the characters kept before it.
    static RecoveryKeyError invalidCharacter(std::string character, std::size_t atIndex);
    static RecoveryKeyError checksumMismatch();

    Kind kind;
    std::size_t expected = 0;
    std::size_t got = 0;
    std::string character;
    std::size_t atIndex = 0;

    friend bool operator==(const RecoveryKeyError& a, const RecoveryKeyError& b) {
        return a.kind == b.kind && a.expected == b.expected && a.got == b.got &&
               a.character == b.character && a.atIndex == b.atIndex;
    }
    // The case with its values; the typed character is left out, as it is part of a secret.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit RecoveryKeyError(Kind kind) : kind(kind) {}
    std::string description_;
};

class RecoveryKey {
public:
    // A new key from the secure random source; throws SecureRandomError.
    static RecoveryKey generate();
    // Reads what a user typed or pasted; throws RecoveryKeyError.
    explicit RecoveryKey(std::string_view parsing);

    // The 53-character text form, upper case, in groups of five.
    std::string formatted() const;
    // The 25 secret bytes, from which key files derive their key-encryption key.
    std::span<const std::uint8_t> rawBytes() const { return rawBytes_.span(); }

    friend bool operator==(const RecoveryKey&, const RecoveryKey&) = default;

private:
    explicit RecoveryKey(SecureBytes rawBytes) : rawBytes_(std::move(rawBytes)) {}

    SecureBytes rawBytes_;
};

}  // namespace tandrel
