/*
 * Orders names either pairwise or through precomputed byte keys. Both use the calling thread's
 * collator first and the name's own bytes second, so a change to one must be mirrored in the other
 * or sorted lists will disagree.
 */
#include "platform/text/Ordering.hpp"

#include <vector>

#include "platform/text/ThreadFormatters.hpp"

namespace tandrel::text {

int standardCompare(std::string_view a, std::string_view b) {
    auto& formatters = detail::threadFormatters();
    if (formatters.collator) {
        UErrorCode status = U_ZERO_ERROR;
        const auto result =
            formatters.collator->compare(detail::unicode(a), detail::unicode(b), status);
        if (U_SUCCESS(status) && result != UCOL_EQUAL) return result;
    }
    // Reached on a collation tie, a failure or a missing collator; UTF-8 byte order equals
    // code-point order.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string standardSortKey(std::string_view name) {
    std::string key;
    auto& formatters = detail::threadFormatters();
    if (formatters.collator) {
        const auto text = detail::unicode(name);
        // A first guess: 10 UTF-16 units get 104 bytes. If ICU reports a greater length, the key
        // is made again at exactly that size.
        std::vector<std::uint8_t> buffer(64 + 4 * static_cast<std::size_t>(text.length()));
        auto length = formatters.collator->getSortKey(text, buffer.data(),
                                                      static_cast<int32_t>(buffer.size()));
        if (length > static_cast<int32_t>(buffer.size())) {
            buffer.resize(static_cast<std::size_t>(length));
            length = formatters.collator->getSortKey(text, buffer.data(), length);
        }
        // ICU's key ends in its only zero byte, so the name appended after it only breaks ties.
        if (length > 0) key.assign(buffer.begin(), buffer.begin() + length);
    }
    key.append(name);
    return key;
}

}  // namespace tandrel::text
