#include "platform/text/Graphemes.hpp"

#include <algorithm>

#include "platform/text/ThreadFormatters.hpp"

namespace tandrel::text {

std::size_t graphemeCount(std::string_view text) {
    const bool plainASCII = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    if (plainASCII) return text.size();

    const icu::UnicodeString unicodeText = detail::unicode(text);
    auto& formatters = detail::threadFormatters();
    if (!formatters.graphemes) return static_cast<std::size_t>(unicodeText.countChar32());
    formatters.graphemes->setText(unicodeText);
    std::size_t count = 0;
    for (int32_t at = formatters.graphemes->next(); at != icu::BreakIterator::DONE;
         at = formatters.graphemes->next())
        ++count;
    // The iterator refers to the text it was given; leave it on one that outlives this call.
    static const icu::UnicodeString nothing;
    formatters.graphemes->setText(nothing);
    return count;
}

}  // namespace tandrel::text
