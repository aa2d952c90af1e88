/*
 * Undoes XML references in one pass from left to right. decoded() copies plain text up to each
 * "&", has the name before the next ";" looked up as a number or a predefined entity, and appends
 * the resulting code point as UTF-8. Output is never scanned again, so a decoded "&" cannot begin
 * a new reference. Failure at any step is an empty optional, which makes decoded() keep the "&" as
 * it stands.
 */
#include "object-storage/transport/XMLText.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tandrel::XMLText {

namespace {

// The longest reference worth reading: "&#x10FFFF;" with room for leading zeros.
constexpr std::size_t longestReference = 16;

// Of the control characters below 0x20 only tab, line feed and carriage return pass. Surrogates
// are refused because they have no valid UTF-8 form, which appendUTF8 relies on.
bool allowedInText(std::uint32_t point) {
    if (point == 0x9 || point == 0xA || point == 0xD) return true;
    if (point < 0x20) return false;
    if (point >= 0xD800 && point <= 0xDFFF) return false;
    if (point == 0xFFFE || point == 0xFFFF) return false;
    return point <= 0x10FFFF;
}

// Expects a point that allowedInText would accept; it checks nothing itself. For example 0xE9
// takes two bytes: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void appendUTF8(std::string& text, std::uint32_t point) {
    const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    if (point < 0x80) {
        text += byte(point);
    } else if (point < 0x800) {
        text += byte(0xC0 | (point >> 6));
        text += byte(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += byte(0xE0 | (point >> 12));
        text += byte(0x80 | ((point >> 6) & 0x3F));
        text += byte(0x80 | (point & 0x3F));
    } else {
        text += byte(0xF0 | (point >> 18));
        text += byte(0x80 | ((point >> 12) & 0x3F));
        text += byte(0x80 | ((point >> 6) & 0x3F));
        text += byte(0x80 | (point & 0x3F));
    }
}

// Letters count as digits only in base 16, so "#2F" without the "x" is refused instead of being
// misread.
std::optional<std::uint32_t> digitValue(char character, std::uint32_t base) {
    std::uint32_t value = 0;
    if (character >= '0' && character <= '9') {
        value = static_cast<std::uint32_t>(character - '0');
    } else if (base == 16 && character >= 'a' && character <= 'f') {
        value = static_cast<std::uint32_t>(character - 'a' + 10);
    } else if (base == 16 && character >= 'A' && character <= 'F') {
        value = static_cast<std::uint32_t>(character - 'A' + 10);
    } else {
        return std::nullopt;
    }
    return value;
}

// The code point of "#39" or "#x27" (the name between "&" and ";").
std::optional<std::uint32_t> numericReference(std::string_view name) {
    if (!name.starts_with('#')) return std::nullopt;
    name.remove_prefix(1);
    std::uint32_t base = 10;
    // Only a lower-case "x" marks hexadecimal; in "#X27" the "X" is then read as a decimal digit
    // and refused.
    if (name.starts_with('x')) {
        base = 16;
        name.remove_prefix(1);
    }
    if (name.empty()) return std::nullopt;
    std::uint32_t point = 0;
    for (const char character : name) {
        const auto digit = digitValue(character, base);
        if (!digit) return std::nullopt;
        point = point * base + *digit;
        // Checked after every digit, so the product cannot overflow: at most 0x10FFFF * 16 + 15
        // goes into 32 bits, however many digits follow.
        if (point > 0x10FFFF) return std::nullopt;
    }
    if (!allowedInText(point)) return std::nullopt;
    return point;
}

// Names match in their exact case: "amp" is known, "AMP" is not.
std::optional<std::uint32_t> namedReference(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> entities{{
        {"lt", '<'},
        {"gt", '>'},
        {"amp", '&'},
        {"quot", '"'},
        {"apos", '\''},
    }};
    for (const auto& [entity, point] : entities) {
        if (name == entity) return point;
    }
    return std::nullopt;
}

}  // namespace

std::string decoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t ampersand = text.find('&', index);
        if (ampersand == std::string_view::npos) break;
        result.append(text.substr(index, ampersand - index));
        const std::size_t semicolon = text.find(';', ampersand + 1);
        std::optional<std::uint32_t> point;
        // The distance counts the "&" but not the ";": 4 for "&#39;", whose name is then "#39". A
        // stray "&" with its next ";" far away is thus plain text.
        if (semicolon != std::string_view::npos && semicolon - ampersand <= longestReference) {
            const std::string_view name = text.substr(ampersand + 1, semicolon - ampersand - 1);
            point = name.starts_with('#') ? numericReference(name) : namedReference(name);
        }
        if (point) {
            appendUTF8(result, *point);
            index = semicolon + 1;
        } else {
            // Only the "&" is consumed, so a reference right behind it is still found: "&&lt;"
            // gives "&<".
            result += '&';
            index = ampersand + 1;
        }
    }
    // What follows the last "&" handled; empty when the text ended with a reference.
    result.append(text.substr(index));
    return result;
}

}  // namespace tandrel::XMLText
