/*
 * Cuts UTF-8 text into grapheme clusters, tests a character for white space and composes text to
 * NFC, all through ICU. Failures ICU reports through its status become UnicodeTextError. The
 * slices from characters() point into the caller's text and are valid only as long as it is; each
 * can be handed to isWhiteSpace().
 */
#include "platform/text/Characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace tandrel::text {
namespace {

// The root locale keeps the boundaries independent of the user's language. When this throws, the
// thread_local in characters() stays uninitialised and the next call tries again.
std::unique_ptr<icu::BreakIterator> characterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks)
        throw UnicodeTextError("The text library could not find character boundaries.");
    return breaks;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) return result;
    // Break iterators are costly to make and not thread-safe: one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw UnicodeTextError("The text library could not read a text.");
    breaks->setText(utext, status);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        result.push_back(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    // Detach the iterator from the text before the text goes.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    breaks->setText(empty, status);
    utext_close(utext);
    utext_close(empty);
    return result;
}

bool isWhiteSpace(std::string_view character) {
    if (character.empty()) return false;
    int32_t offset = 0;
    UChar32 codePoint = 0;
    // U8_NEXT yields a negative code point for ill-formed bytes, which the check below treats as
    // not white space.
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset,
            static_cast<int32_t>(character.size()), codePoint);
    return codePoint >= 0 && u_isUWhiteSpace(codePoint);
}

std::string normalizedNFC(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw UnicodeTextError("The text library could not normalise a text.");
    std::string result;
    // The sink appends to result; the size is only a hint for reserving room.
    icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                       nullptr, status);
    if (U_FAILURE(status)) throw UnicodeTextError("The text library could not normalise a text.");
    return result;
}

}  // namespace tandrel::text
