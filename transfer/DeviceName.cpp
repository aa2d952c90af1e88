/*
 * Makes a name fit to show by decoding it one UTF-8 sequence at a time and copying through only
 * whole, well-formed sequences that are not control characters.
 */
#include "transfer/DeviceName.hpp"

#include <cstdint>

namespace tandrel::DeviceName {
namespace {

// The length of the UTF-8 sequence starting at `at` and its code point; 0 when the
// bytes there are not one well-formed sequence.
std::size_t sequence(std::string_view text, std::size_t at, char32_t& point) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is refused without reading past it.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // The bit patterns alone would admit longer spellings of a character: C0 80 decodes to 0,
    // below the two-byte minimum of 0x80, and is refused.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

bool isControl(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

}  // namespace

std::string forDisplay(std::string_view name) {
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size() && characters < maximumCharacters;) {
        char32_t point = 0;
        const std::size_t length = sequence(name, at, point);
        if (length == 0) {
            // Only one byte is skipped, so a sound character behind a broken one survives: E2 41
            // loses E2 and keeps the A.
            ++at;
            continue;
        }
        if (!isControl(point)) {
            shown.append(name.substr(at, length));
            // Dropped bytes and control characters do not use up the limit, which counts code
            // points: 64 of them take at most 256 bytes.
            ++characters;
        }
        at += length;
    }
    return shown;
}

}  // namespace tandrel::DeviceName
