/*
 * Tells whether an hour of the day falls inside a daily span, and words the notice for the hours
 * outside it. Both allows and sentence turn the moment into a local hour and put it to contains,
 * so the decision and its explanation agree. Decoding does not check the range of the stored
 * hours, so the code here has to cope with any integer.
 */
#include "core/policy/BackupWindow.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"

#include <limits>

namespace tandrel {
namespace {

std::int64_t localHour(Date date, const Calendar& calendar) {
    return calendar.hourOfDay(date.unixTime());
}

// "midnight", "9am", "midday", "11pm".
std::string hourPhrase(std::int64_t hour) {
    // Without these two cases 0 would come out as "-12pm" and 12 as "0pm".
    if (hour == 0) return localized("midnight");
    if (hour == 12) return localized("midday");
    if (hour >= 1 && hour <= 11) return localized("%lldam", {hour});
    // Stored hours are outside input; keep the subtraction defined for any of them.
    const std::int64_t afternoon =
        hour < std::numeric_limits<std::int64_t>::min() + 12 ? hour : hour - 12;
    return localized("%lldpm", {afternoon});
}

}  // namespace

bool BackupWindow::contains(std::int64_t hour) const {
    if (startHour == endHour) return true;
    // The end hour itself is outside: 9 to 17 admits 9 through 16 and refuses 17.
    if (startHour < endHour) return startHour <= hour && hour < endHour;
    // The span wraps past midnight, hence "or": 22 to 6 admits 23 and 5 but refuses 6 and 12.
    return hour >= startHour || hour < endHour;
}

bool BackupWindow::allows(Date date, const Calendar& calendar) const {
    if (!enabled) return true;
    return contains(localHour(date, calendar));
}

std::optional<std::string> BackupWindow::sentence(Date now, const Calendar& calendar) const {
    if (!enabled || startHour == endHour || contains(localHour(now, calendar))) return std::nullopt;
    return localized(
        "Backups are set to run between %@ and %@. You can still back up now whenever you like.",
        {hourPhrase(startHour), hourPhrase(endHour)});
}

JSON BackupWindow::encode(const JSONEncoding&) const {
    JSON object = JSON::object();
    object["startHour"] = startHour;
    object["endHour"] = endHour;
    object["enabled"] = enabled;
    return object;
}

BackupWindow BackupWindow::decode(const JSONDecoding& decoding) {
    return {decoding.decode<std::int64_t>("startHour"), decoding.decode<std::int64_t>("endHour"),
            decoding.decode<bool>("enabled")};
}

}  // namespace tandrel
