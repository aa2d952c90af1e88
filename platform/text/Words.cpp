/*
 * Scans the text once by code point and cuts a view at each change between whitespace and other
 * characters. " ab c" opens a word at 1, closes it at 3 as "ab", and opens another at 4.
 */
#include "platform/text/Words.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tandrel::text {

std::vector<std::string_view> whitespaceSeparatedWords(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // -1 means that no word is open.
    std::int32_t wordStart = -1;
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // U8_NEXT gives a negative c for ill-formed bytes, which therefore stay inside words.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && wordStart >= 0) {
            words.push_back(text.substr(static_cast<std::size_t>(wordStart),
                                        static_cast<std::size_t>(start - wordStart)));
            wordStart = -1;
        } else if (!space && wordStart < 0) {
            wordStart = start;
        }
    }
    // A word that runs to the end meets no whitespace to close it.
    if (wordStart >= 0) words.push_back(text.substr(static_cast<std::size_t>(wordStart)));
    return words;
}

}  // namespace tandrel::text
