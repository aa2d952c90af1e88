/*
 * Reduces text and query to one comparable form and searches bytes in it. Pure ASCII text is
 * compared in place without allocating; other text goes through ICU folding, decomposition and
 * mark removal. Both routes must agree, since a query folded once may be searched in texts of
 * either kind.
 */
#include "platform/text/Matching.hpp"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "platform/text/ThreadFormatters.hpp"

namespace tandrel::text {
namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsASCII(std::string_view text, std::string_view query) {
    const auto found = std::search(text.begin(), text.end(), query.begin(), query.end(),
                                   [](char a, char b) { return lowerASCII(a) == lowerASCII(b); });
    // An empty query in empty text makes search return end, so it needs its own test.
    return found != text.end() || query.empty();
}

}  // namespace

std::string foldedForMatching(std::string_view text) {
    if (isASCII(text)) {
        std::string folded(text);
        std::transform(folded.begin(), folded.end(), folded.begin(), lowerASCII);
        return folded;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source = detail::unicode(text);
    // Without a normalizer, case is still ignored but marks stay.
    if (U_FAILURE(status)) return detail::utf8(source.foldCase());
    // Fold first: case folding can produce new combining marks (for example from "İ").
    source.foldCase();
    const icu::UnicodeString decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status)) return detail::utf8(source);
    icu::UnicodeString stripped;
    // Walks code points, not UTF-16 units, so a surrogate pair advances i by 2. "É" folds to "é",
    // decomposes to e + U+0301, and leaves "e".
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    return detail::utf8(stripped);
}

bool foldedContains(std::string_view text, std::string_view foldedQuery) {
    if (foldedQuery.empty()) return true;
    if (isASCII(text)) return containsASCII(text, foldedQuery);
    // A byte search suffices, because well-formed UTF-8 never matches from the middle of a
    // character.
    return foldedForMatching(text).find(foldedQuery) != std::string::npos;
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query) {
    if (isASCII(text) && isASCII(query)) return containsASCII(text, query);
    return foldedContains(text, foldedForMatching(query));
}

}  // namespace tandrel::text
