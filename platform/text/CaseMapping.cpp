#include "platform/text/CaseMapping.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace tandrel::CaseMapping {

std::string lowercased(std::string_view text) {
    std::string result;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return result;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    unicode.toUTF8String(result);
    return result;
}

}  // namespace tandrel::CaseMapping
