#include "core/policy/VerificationSchedule.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {
namespace {

// Seconds since the stored date; absent, unreadable and future dates count as long ago.
double sinceLast(const std::optional<Date>& last, Date now) {
    const Date from = last && *last <= now ? *last : Date::distantPast;
    return now.timeIntervalSince(from);
}

}  // namespace

VerificationSchedule::Due VerificationSchedule::due(Date at, bool isIdle) const {
    if (!isIdle) return Due::nothing;
    if (sinceLast(lastFull, at) >= fullEvery) return Due::full;
    if (sinceLast(lastSample, at) >= sampleEvery) return Due::sample;
    return Due::nothing;
}

VerificationSchedule::Depth VerificationSchedule::depth(Due due) {
    switch (due) {
        case Due::nothing:
            return Depth::nothing;
        case Due::sample:
            return Depth::sample;
        case Due::full:
            return Depth::everything;
    }
    return Depth::nothing;
}

VerificationSchedule VerificationSchedule::recorded(Due due, Date date) const {
    VerificationSchedule updated = *this;
    switch (due) {
        case Due::nothing:
            break;
        case Due::sample:
            updated.lastSample = date;
            break;
        case Due::full:
            updated.lastFull = date;
            updated.lastSample = date;
            break;
    }
    return updated;
}

JSON VerificationSchedule::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    if (lastSample) object["lastSample"] = encoding.encode(*lastSample);
    if (lastFull) object["lastFull"] = encoding.encode(*lastFull);
    return object;
}

VerificationSchedule VerificationSchedule::decode(const JSONDecoding& decoding) {
    return {decoding.decodeIfPresent<Date>("lastSample"),
            decoding.decodeIfPresent<Date>("lastFull")};
}

std::string VerificationWording::everythingIntact(std::int64_t pieces, std::uint64_t bytesRead) {
    const std::string checked = Phrasing::grouped(pieces) + (pieces == 1 ? " piece" : " pieces");
    return localized("Everything in this backup is intact. %@ checked, %@ read.",
                     {checked, Phrasing::bytes(bytesRead)});
}

const std::string& VerificationWording::sampleFoundNothing() {
    static const std::string sentence = localized(
        "Nothing wrong in what was checked. This was a sample, and the rest was not read.");
    return sentence;
}

const std::string& VerificationWording::neverChecked() {
    static const std::string sentence =
        localized("Nothing here has been read back yet, so this backup is unconfirmed.");
    return sentence;
}

bool VerificationWording::countsAsVerified(bool isHealthy, std::int64_t checked,
                                           std::int64_t total) {
    return total > 0 && checked == total && isHealthy;
}

}  // namespace tandrel
