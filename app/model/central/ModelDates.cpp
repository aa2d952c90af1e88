/*
 * Turns a moment into text in two forms: one ICU words for the user's locale, and one fixed
 * pattern that Qt writes for folder names. Both start from the same conversion to Unix
 * milliseconds.
 */
#include "app/model/central/ModelDates.hpp"

#include "platform/text/TextLocale.hpp"

#include <QDateTime>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tandrel::model {
namespace {

double unixMilliseconds(Date date) {
    return std::round((date.timeIntervalSinceReferenceDate + Date::unixTimeOfReferenceDate) * 1000);
}

}  // namespace

std::string mediumDateShortTime(Date date) {
    const icu::Locale locale(text::currentLocaleName().c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    // ICU gives null when it cannot make the format; the caller then gets an empty string.
    if (!format) return {};
    icu::UnicodeString text;
    format->format(unixMilliseconds(date), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string folderStamp(Date date) {
    // Local time: the user's own time zone.
    const auto local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixMilliseconds(date)));
    return local.toString(QStringLiteral("yyyy-MM-dd HHmm")).toStdString();
}

}  // namespace tandrel::model
