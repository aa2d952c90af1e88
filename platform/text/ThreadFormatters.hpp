#pragma once
// The calling thread's ICU services for the current locale, made on first use and
// kept until the thread's locale changes. Internal to the text layer.

#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>

namespace tandrel::text::detail {

struct ThreadFormatters {
    std::string localeName;
    icu::Locale locale;
    icu::number::LocalizedNumberFormatter decimal;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative;  // null when ICU has none
    std::unique_ptr<icu::Collator> collator;                   // null when ICU has none
    std::unique_ptr<icu::BreakIterator> graphemes;             // null when ICU has none
};

// The services for the calling thread's current locale.
ThreadFormatters& threadFormatters();

// UTF-8 to ICU text; ill-formed bytes become U+FFFD.
icu::UnicodeString unicode(std::string_view utf8);
std::string utf8(const icu::UnicodeString& text);

}  // namespace tandrel::text::detail
