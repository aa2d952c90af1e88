#pragma once
// A symmetric key of any length: its bytes wiped on release and never printable.

#include "platform/crypto/SecureBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel {

class SymmetricKey {
public:
    explicit SymmetricKey(std::span<const std::uint8_t> data) : bytes_(data) {}
    explicit SymmetricKey(SecureBytes bytes) : bytes_(std::move(bytes)) {}

    // A fresh key of `bitCount` bits (a multiple of 8) from the secure random source;
    // throws SecureRandomError.
    static SymmetricKey generate(std::size_t bitCount);

    std::size_t bitCount() const { return bytes_.size() * 8; }
    std::size_t byteCount() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_.span(); }

    friend bool operator==(const SymmetricKey&, const SymmetricKey&) = default;

private:
    SecureBytes bytes_;
};

}  // namespace tandrel
