/*
 * Checks UTF-8 with ICU and repairs it where needed. Valid input is copied unchanged; other input
 * goes to UTF-16 with substitutes put in, then back to UTF-8.
 */
#include "core/util/UTF8.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tandrel::UTF8 {

bool isValid(std::span<const std::uint8_t> bytes) {
    // ICU indexes with 32-bit signed integers, so longer input is reported as invalid whatever it
    // holds.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairing(std::span<const std::uint8_t> bytes) {
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (ascii || isValid(bytes)) return std::string(bytes.begin(), bytes.end());

    // ICU substitutes maximal subparts, as the Unicode standard recommends.
    const auto length = static_cast<std::int32_t>(bytes.size());
    // UTF-16 never needs more units than the UTF-8 had bytes, even with one substitute per byte;
    // the extra unit leaves room for a terminator.
    std::vector<UChar> utf16(bytes.size() + 1);
    std::int32_t utf16Length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16Length,
                         reinterpret_cast<const char*>(bytes.data()), length, 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) return std::string();

    // A UTF-16 unit becomes at most 3 bytes, as U+FFFD does. "a" plus one bad byte gives 2 units
    // and room for 6 bytes, of which 4 are used and the resize drops the rest.
    std::string text(static_cast<std::size_t>(utf16Length) * 3, '\0');
    std::int32_t textLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(text.data(), static_cast<std::int32_t>(text.size()), &textLength, utf16.data(),
                utf16Length, &status);
    if (U_FAILURE(status)) return std::string();
    text.resize(static_cast<std::size_t>(textLength));
    return text;
}

}  // namespace tandrel::UTF8
