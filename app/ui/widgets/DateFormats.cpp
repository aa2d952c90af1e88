/*
 * Writes moments as text through ICU, one kept formatter for each style. Each public function
 * holds its formatter in a local static, built on the first call and shared by all later ones, so
 * calls for the same style wait for each other while different styles do not.
 */
#include "app/ui/widgets/DateFormats.hpp"

#include "platform/text/TextLocale.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace tandrel::views::DateFormats {
namespace {

// One kept formatter; a formatter is not safe for two threads at once, so each use
// takes its lock.
class KeptFormat {
public:
    // The locale is read here once, so a formatter keeps the language it was first used in.
    KeptFormat(icu::DateFormat::EStyle date, icu::DateFormat::EStyle time)
        : format_(icu::DateFormat::createDateTimeInstance(
              date, time, icu::Locale(text::currentLocaleName().c_str()))) {}

    QString operator()(Date moment) {
        // ICU counts in milliseconds from the Unix epoch, hence the shift from the reference date
        // and the factor of 1000.
        const double milliseconds = std::round(
            (moment.timeIntervalSinceReferenceDate + Date::unixTimeOfReferenceDate) * 1000);
        const std::lock_guard hold(lock_);
        if (!format_) return {};
        icu::UnicodeString text;
        format_->format(milliseconds, text);
        // Both sides hold UTF-16, so the units are copied as they are; the length is passed
        // because ICU's buffer need not end in a zero.
        return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }

private:
    std::mutex lock_;
    std::unique_ptr<icu::DateFormat> format_;
};

}  // namespace

QString timestamp(Date date) {
    static KeptFormat format(icu::DateFormat::kMedium, icu::DateFormat::kShort);
    return format(date);
}

QString precise(Date date) {
    static KeptFormat format(icu::DateFormat::kMedium, icu::DateFormat::kMedium);
    return format(date);
}

QString dayOnly(Date date) {
    static KeptFormat format(icu::DateFormat::kMedium, icu::DateFormat::kNone);
    return format(date);
}

QString longDay(Date date) {
    static KeptFormat format(icu::DateFormat::kLong, icu::DateFormat::kNone);
    return format(date);
}

}  // namespace tandrel::views::DateFormats
