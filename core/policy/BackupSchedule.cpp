/*
 * Decides when the next backup is due and how the schedule stands, from a frequency and the
 * recorded attempt, success and failure. Due times count from the last attempt, while the standing
 * is judged by the last success. The current time is always passed in, so nothing here reads a
 * clock. adopt is the one method here that changes a schedule; encode and decode store it as JSON.
 */
#include "core/policy/BackupSchedule.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

// Compares with rawValue of each case, so the spellings are kept in one place. The match is exact:
// "Daily" gives nothing.
std::optional<BackupFrequency> BackupFrequency::fromRawValue(std::string_view rawValue) {
    for (BackupFrequency frequency : allCases) {
        if (frequency.rawValue() == rawValue) return frequency;
    }
    return std::nullopt;
}

std::string_view BackupFrequency::rawValue() const {
    switch (value) {
        case manual:
            return "manual";
        case hourly:
            return "hourly";
        case daily:
            return "daily";
        case weekly:
            return "weekly";
    }
    return "manual";
}

// Length in seconds; nothing for manual, which callers take to mean that no run is ever due by
// itself.
std::optional<double> BackupFrequency::interval() const {
    switch (value) {
        case manual:
            return std::nullopt;
        case hourly:
            return 3'600.0;
        case daily:
            return 86'400.0;
        case weekly:
            return 604'800.0;
    }
    return std::nullopt;
}

std::string BackupFrequency::sentence() const {
    switch (value) {
        case manual:
            return localized("Only when I ask");
        case hourly:
            return localized("Every hour");
        case daily:
            return localized("Every day");
        case weekly:
            return localized("Every week");
    }
    return localized("Only when I ask");
}

BackupFrequency JSONCoding<BackupFrequency>::decode(const JSONDecoding& decoding) {
    const auto rawValue = decoding.decode<std::string>();
    const auto frequency = BackupFrequency::fromRawValue(rawValue);
    if (!frequency)
        decoding.dataCorrupted("Cannot initialize BackupFrequency from invalid String value " +
                               rawValue);
    // Relies on dataCorrupted not returning, as frequency is empty when the text is unknown.
    return *frequency;
}

std::optional<Date> BackupSchedule::nextDue(Date after) const {
    const auto interval = frequency.interval();
    if (!interval) return std::nullopt;
    // An attempt dated after the present was recorded under a clock that ran ahead;
    // like one that is not a date at all, it must not hold the schedule back.
    if (!lastAttempt || !(*lastAttempt <= after)) return after;
    // Counting from the attempt makes a failed run wait a full interval too: an hourly attempt at
    // 10:00 is next due at 11:00 whether or not it succeeded. The result may lie in the past when
    // runs were missed.
    return lastAttempt->addingTimeInterval(*interval);
}

bool BackupSchedule::isDue(Date at) const {
    const auto due = nextDue(at);
    // Without a usable attempt nextDue returns the time it was given, so the comparison holds and
    // the backup is due at once.
    return due && *due <= at;
}

BackupSchedule::Standing BackupSchedule::standing(Date at) const {
    // Tested before the frequency, so a failed attempt shows under a manual schedule as well. A
    // success dated the same as the attempt counts as its success.
    if (lastAttempt && (!lastSuccess || *lastSuccess < *lastAttempt)) {
        return Standing::failing(*lastAttempt, lastSuccess, lastFailure);
    }
    const auto interval = frequency.interval();
    if (!interval) return Standing::manual(lastSuccess);
    if (!lastSuccess) return Standing::neverRun();
    const double since = at.timeIntervalSince(*lastSuccess);
    // One missed interval is tolerated. For a daily schedule last successful 60 hours ago, 216,000
    // exceeds 172,800 seconds, and it is overdue by 129,600 seconds, or 36 hours.
    if (since > 2 * *interval) return Standing::overdue(lastSuccess, since - *interval);
    return Standing::upToDate(*lastSuccess, nextDue(at));
}

// Only moves lastSuccess forward. A snapshot at least as new as a failed attempt ends the failing
// standing, but the due time stays, since lastAttempt is untouched.
void BackupSchedule::adopt(std::optional<Date> newestSnapshot) {
    if (!newestSnapshot) return;
    if (!lastSuccess || *lastSuccess < *newestSnapshot) lastSuccess = newestSnapshot;
}

JSON BackupSchedule::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["frequency"] = encoding.encode(frequency);
    // Empty values leave their key out, which decode accepts through decodeIfPresent.
    if (lastAttempt) object["lastAttempt"] = encoding.encode(*lastAttempt);
    if (lastSuccess) object["lastSuccess"] = encoding.encode(*lastSuccess);
    if (lastFailure) object["lastFailure"] = *lastFailure;
    return object;
}

BackupSchedule BackupSchedule::decode(const JSONDecoding& decoding) {
    return {decoding.decode<BackupFrequency>("frequency"),
            decoding.decodeIfPresent<Date>("lastAttempt"),
            decoding.decodeIfPresent<Date>("lastSuccess"),
            decoding.decodeIfPresent<std::string>("lastFailure")};
}

}  // namespace tandrel
