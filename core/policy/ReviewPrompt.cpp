/*
 * Decides whether a review may be requested and carries the counters behind that decision to and
 * from JSON. shouldAsk changes nothing, and asked and declined return updated copies, so the
 * caller must keep the returned value for the limits to take effect.
 */
#include "core/policy/ReviewPrompt.hpp"

#include <limits>

namespace tandrel {

bool ReviewPrompt::shouldAsk(Moment moment, Date now) const {
    if (moment != Moment::backupSucceeded && moment != Moment::verificationPassed) return false;
    if (everDeclined) return false;
    if (timesAsked >= maximumAsks) return false;
    if (successfulBackups < minimumBackups) return false;
    if (!firstUsed) return false;
    // Written so that a date that is not a number never passes.
    if (!(now.timeIntervalSince(*firstUsed) >= settlingIn)) return false;
    // The first request needs no gap. With enough backups it may come on day 14, the second 120
    // days later on day 134, and then maximumAsks ends it.
    if (!lastAsked) return true;
    return now.timeIntervalSince(*lastAsked) >= minimumBetweenAsks;
}

ReviewPrompt ReviewPrompt::asked(Date date) const {
    ReviewPrompt copy = *this;
    copy.lastAsked = date;
    // Stops at the largest value, since signed overflow would be undefined.
    copy.timesAsked =
        timesAsked < std::numeric_limits<std::int64_t>::max() ? timesAsked + 1 : timesAsked;
    return copy;
}

ReviewPrompt ReviewPrompt::declined() const {
    ReviewPrompt copy = *this;
    copy.everDeclined = true;
    return copy;
}

JSON ReviewPrompt::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["successfulBackups"] = successfulBackups;
    if (firstUsed) object["firstUsed"] = encoding.encode(*firstUsed);
    if (lastAsked) object["lastAsked"] = encoding.encode(*lastAsked);
    object["timesAsked"] = timesAsked;
    object["everDeclined"] = everDeclined;
    return object;
}

ReviewPrompt ReviewPrompt::decode(const JSONDecoding& decoding) {
    ReviewPrompt prompt;
    prompt.successfulBackups = decoding.decode<std::int64_t>("successfulBackups");
    // The dates are optional because encode leaves out their keys when unset.
    prompt.firstUsed = decoding.decodeIfPresent<Date>("firstUsed");
    prompt.lastAsked = decoding.decodeIfPresent<Date>("lastAsked");
    prompt.timesAsked = decoding.decode<std::int64_t>("timesAsked");
    prompt.everDeclined = decoding.decode<bool>("everDeclined");
    return prompt;
}

}  // namespace tandrel
