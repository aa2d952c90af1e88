/*
 * Builds the ICU services for one locale and caches one set per thread, so callers share them
 * without locking. Each service that cannot be made is left null on its own, and the others stay
 * usable.
 */
#include "platform/text/ThreadFormatters.hpp"

#include <optional>

#include "platform/text/TextLocale.hpp"

namespace tandrel::text::detail {
namespace {

ThreadFormatters make(const std::string& name) {
    icu::Locale locale(name.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative(new icu::RelativeDateTimeFormatter(
        locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status));
    if (U_FAILURE(status)) relative.reset();

    // ICU calls do nothing when handed a failed status, so each service starts with a fresh one.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        collator.reset();
    } else {
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength compares base letters and accents but not case.
        collator->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
        // A collator lacking either setting would order names differently, so it is dropped and
        // callers fall back to byte order.
        if (U_FAILURE(status)) collator.reset();
    }

    status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(locale, status));
    if (U_FAILURE(status)) graphemes.reset();

    return ThreadFormatters{name,
                            locale,
                            icu::number::NumberFormatter::withLocale(locale),
                            std::move(relative),
                            std::move(collator),
                            std::move(graphemes)};
}

}  // namespace

ThreadFormatters& threadFormatters() {
    thread_local std::optional<ThreadFormatters> cached;
    const std::string name = currentLocaleName();
    // The name is checked on every call, so a new pin rebuilds the set; services obtained earlier
    // through the reference are then destroyed.
    if (!cached || cached->localeName != name) cached.emplace(make(name));
    return *cached;
}

icu::UnicodeString unicode(std::string_view utf8Text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8Text.data(), static_cast<int32_t>(utf8Text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace tandrel::text::detail
