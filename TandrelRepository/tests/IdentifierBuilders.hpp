#pragma once
// Identifiers for tests, made from a byte or two so that they read in assertions.

#include "core/Identifiers.hpp"

#include <cstdint>

namespace tandrel::testing {

// Every byte `byte`.
template <class Identifier>
Identifier filled(std::uint8_t byte) {
    typename Identifier::Bytes bytes{};
    bytes.fill(byte);
    return Identifier(bytes);
}

inline UUID filledUUID(std::uint8_t byte) {
    UUID::Bytes bytes{};
    bytes.fill(byte);
    return UUID(bytes);
}

// All zero but the first and last bytes.
template <class Identifier>
Identifier framed(std::uint8_t first, std::uint8_t last) {
    typename Identifier::Bytes bytes{};
    bytes.front() = first;
    bytes.back() = last;
    return Identifier(bytes);
}

}  // namespace tandrel::testing
