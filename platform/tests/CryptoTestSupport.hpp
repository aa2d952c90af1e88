/*
 * Builds the byte strings that crypto tests feed in, from hex, text or a pattern, and turns
 * results back into lowercase hex so that a failed comparison prints readably.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

// The platform sits below the core, so its tests carry their own small hex helpers.
inline std::vector<std::uint8_t> hexBytes(std::string_view text) {
    // Input must be lowercase hex, as nothing is checked: 'a' gives 97 - 97 + 10 = 10.
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    // Halving rounds down, so an odd last digit is dropped: "abc" gives the single byte 0xab.
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
    }
    return bytes;
}

inline std::vector<std::uint8_t> textBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
    return std::vector<std::uint8_t>(count, byte);
}

inline std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // The cast wraps past 0xff: starting at 0xfe, three bytes are fe, ff, 00.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

inline std::string hexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace tandrel::testing
