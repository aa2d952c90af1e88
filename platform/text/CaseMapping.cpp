/*
 * Maps case by decoding UTF-8 to ICU's UTF-16 string, changing it in place and encoding it again.
 * Both directions share one template and differ in the change they pass.
 */
#include "platform/text/CaseMapping.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace tandrel::CaseMapping {

namespace {

template <class Change>
std::string mapped(std::string_view text, Change change) {
    std::string result;
    // ICU takes the length as a signed 32-bit number; a longer text gives an empty result instead
    // of a wrapped length.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return result;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    change(unicode);
    unicode.toUTF8String(result);
    return result;
}

}  // namespace

std::string lowercased(std::string_view text) {
    return mapped(text,
                  [](icu::UnicodeString& unicode) { unicode.toLower(icu::Locale::getRoot()); });
}

std::string uppercased(std::string_view text) {
    return mapped(text,
                  [](icu::UnicodeString& unicode) { unicode.toUpper(icu::Locale::getRoot()); });
}

}  // namespace tandrel::CaseMapping
