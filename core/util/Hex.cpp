/*
 * Turns bytes into hexadecimal text and back through a fixed two digits per byte; decoding gives
 * the whole result or nothing.
 */
#include "core/util/Hex.hpp"

namespace tandrel::Hex {
namespace {

// The -1 for a non-digit lies outside 0 to 15, so decode can test the sign alone.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digitValue(text[2 * i]);
        const int low = digitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "aF", high is 10 and low is 15, so 160 | 15 gives 175.
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return bytes;
}

}  // namespace tandrel::Hex
