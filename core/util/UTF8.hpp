#pragma once
// Decoding of bytes that should be UTF-8 but may not be.

#include <cstdint>
#include <span>
#include <string>

namespace tandrel::UTF8 {

// The bytes as UTF-8 text, each ill-formed sequence (maximal subpart) replaced by
// U+FFFD. Never fails because of the content.
std::string repairing(std::span<const std::uint8_t> bytes);

// Whether the bytes are well-formed UTF-8.
bool isValid(std::span<const std::uint8_t> bytes);

}  // namespace tandrel::UTF8
