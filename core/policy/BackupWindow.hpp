#pragma once
// The hours of the day in which scheduled backups may start. The hour is the local
// one of the calendar the caller passes (the user's current one in the application),
// so the window follows the machine's time zone.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/calendar/Calendar.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct BackupWindow {
    std::int64_t startHour;  // the first hour in which backups may start, 0 to 23
    std::int64_t endHour;    // the first hour in which they may no longer start
    bool enabled;            // whether the window applies at all

    // Whether a scheduled backup may start at `date`. A window whose ends are equal
    // covers the whole day; one with a later start than end wraps past midnight.
    bool allows(Date date, const Calendar& calendar) const;
    // Why scheduled backups are held back at `now`; nothing when they are not.
    std::optional<std::string> sentence(Date now, const Calendar& calendar) const;

    friend bool operator==(const BackupWindow&, const BackupWindow&) = default;
    JSON encode(const JSONEncoding& encoding) const;
    static BackupWindow decode(const JSONDecoding& decoding);

private:
    bool contains(std::int64_t hour) const;
};

}  // namespace tandrel
