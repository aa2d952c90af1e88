/*
 * Turns a moment into text through ICU, using the current locale's name and one style each for
 * date and time. If ICU cannot supply a format, the result is an empty string.
 */
#include "Apps/TandrelMac/views/DateStyles.hpp"

#include "platform/text/TextLocale.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tandrel::views::DateStyles {
namespace {

icu::DateFormat::EStyle icuStyle(Style style) {
    switch (style) {
        case Style::none:
            return icu::DateFormat::kNone;
        case Style::shortStyle:
            return icu::DateFormat::kShort;
        case Style::medium:
            return icu::DateFormat::kMedium;
    }
    return icu::DateFormat::kNone;
}

}  // namespace

QString written(Date date, Style dateStyle, Style timeStyle) {
    const icu::Locale locale(text::currentLocaleName().c_str());
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), locale));
    if (!format) return {};
    // ICU counts milliseconds from 1970, so the seconds are moved from the reference date first;
    // rounding removes floating-point remainders.
    const double milliseconds =
        std::round((date.timeIntervalSinceReferenceDate + Date::unixTimeOfReferenceDate) * 1000);
    icu::UnicodeString text;
    format->format(milliseconds, text);
    // Both classes hold UTF-16, so the units are copied unchanged, with the length given
    // explicitly.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace tandrel::views::DateStyles
