#pragma once
// The Gregorian calendar of one time zone: what the local clock on the wall reads at
// a moment. Rules that speak of "the local hour" take one of these from their caller,
// so tests pin the zone and the application passes the user's current one. A
// calendar is an immutable value, cheap to copy and usable from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class Calendar {
public:
    // The machine's time zone as it is now (TZ, else /etc/localtime), read afresh on
    // every call so that a change of zone is seen by the next caller.
    static Calendar current();
    // The zone with this IANA identifier ("Europe/Berlin"), or nothing when unknown.
    static std::optional<Calendar> inTimeZone(std::string_view identifier);
    static Calendar utc();

    // The IANA identifier of the zone ("Etc/Unknown" when the machine's is unknown,
    // which then counts as UTC).
    std::string timeZoneIdentifier() const;

    // The hour of the day, 0 to 23, on the local clock at the moment given as seconds
    // since 1970-01-01 00:00:00 UTC. A moment that is not a finite number has hour 0.
    int hourOfDay(double unixSeconds) const;

    struct Zone;

private:
    explicit Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}

    std::shared_ptr<const Zone> zone_;
};

}  // namespace tandrel
