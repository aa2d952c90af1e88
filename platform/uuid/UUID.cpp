/*
 * Makes, parses, prints and hashes 16-byte identifiers. Parsing and printing must keep the same
 * hyphen layout, though one counts characters and the other counts bytes.
 */
#include "platform/uuid/UUID.hpp"

#include "platform/hashing/FastHash.hpp"
#include "platform/random/SecureRandom.hpp"

namespace tandrel {
namespace {

constexpr std::size_t kTextLength = 36;

constexpr bool isHyphenPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UUID UUID::random() {
    Bytes bytes{};
    SecureRandom::fill(bytes);
    // Keeps the random low four bits and sets the high four: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Replaces only the top two bits: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC variant
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    Bytes bytes{};
    std::size_t byteIndex = 0;
    // Each group has an even number of digits, so a pair never straddles a hyphen and i + 1 stays
    // at most 35. The 32 digits fill exactly 16 bytes.
    for (std::size_t i = 0; i < kTextLength;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Four bytes print as eight digits, so the hyphen before byte 4 lands at index 8; the
        // others land at 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

}  // namespace tandrel

// Covers the same 16 bytes that operator== compares.
std::size_t std::hash<tandrel::UUID>::operator()(const tandrel::UUID& uuid) const noexcept {
    return tandrel::fastHash(uuid.bytes().data(), uuid.bytes().size());
}
