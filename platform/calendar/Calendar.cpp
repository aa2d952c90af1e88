/*
 * Works out the hour a zone's wall clock shows, with ICU supplying the zones and their offsets.
 * The factories pass an ICU zone through adopt, which puts it in a shared const holder. Copies of
 * a Calendar share that zone, and the queries only read it.
 */
#include "platform/calendar/Calendar.hpp"

#include <cmath>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tandrel {

struct Calendar::Zone {
    std::unique_ptr<icu::TimeZone> timeZone;
};

namespace {

// Takes ownership of the pointer. Null becomes a clone of GMT, because the queries dereference the
// zone without a check.
std::shared_ptr<const Calendar::Zone> adopt(icu::TimeZone* timeZone) {
    if (timeZone == nullptr) timeZone = icu::TimeZone::getGMT()->clone();
    return std::make_shared<const Calendar::Zone>(
        Calendar::Zone{std::unique_ptr<icu::TimeZone>(timeZone)});
}

}  // namespace

Calendar Calendar::current() {
    return Calendar(adopt(icu::TimeZone::detectHostTimeZone()));
}

std::optional<Calendar> Calendar::inTimeZone(std::string_view identifier) {
    const auto name = icu::UnicodeString::fromUTF8(
        icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    // ICU answers an unrecognised name with its unknown zone, not with null.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return Calendar(adopt(zone.release()));
}

Calendar Calendar::utc() {
    return Calendar(adopt(icu::TimeZone::getGMT()->clone()));
}

std::string Calendar::timeZoneIdentifier() const {
    icu::UnicodeString id;
    zone_->timeZone->getID(id);
    std::string result;
    id.toUTF8String(result);
    return result;
}

int Calendar::hourOfDay(double unixSeconds) const {
    if (!std::isfinite(unixSeconds)) return 0;
    const double milliseconds = unixSeconds * 1000.0;
    int32_t rawOffset = 0;
    int32_t daylightOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->timeZone->getOffset(milliseconds, false, rawOffset, daylightOffset, status);
    if (U_FAILURE(status)) rawOffset = daylightOffset = 0;
    static constexpr double millisecondsPerDay = 86'400'000.0;
    double ofDay = std::fmod(milliseconds + rawOffset + daylightOffset, millisecondsPerDay);
    // fmod keeps the sign of a moment before 1970: in UTC, -1 second gives -1000 ms, which becomes
    // 86,399,000 and hour 23.
    if (ofDay < 0) ofDay += millisecondsPerDay;
    const int hour = static_cast<int>(std::floor(ofDay / 3'600'000.0));
    // A tiny negative remainder can round up to a full day above, which would read as hour 24.
    return hour < 0 ? 0 : (hour > 23 ? 23 : hour);
}

}  // namespace tandrel
