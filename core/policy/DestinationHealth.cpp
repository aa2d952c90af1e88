/*
 * Counts the good operations and faults of one location and derives a judgement and a warning from
 * the counts on demand. The two record methods change the counters, standing weighs their sum from
 * faults, and sentence words whatever standing returns. No judgement is stored, so none can fall
 * out of step with the counters.
 */
#include "core/policy/DestinationHealth.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/util/SaturatingArithmetic.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

void DestinationHealth::recordGood() {
    goodOperations = saturatingAdd(goodOperations, 1);
}

void DestinationHealth::recordFault(Fault fault, Date at) {
    switch (fault) {
        case Fault::badRead:
            badReads = saturatingAdd(badReads, 1);
            break;
        case Fault::lostWrite:
            lostWrites = saturatingAdd(lostWrites, 1);
            break;
        case Fault::disappeared:
            disappearances = saturatingAdd(disappearances, 1);
            break;
    }
    // Later faults leave the date alone, because standing hands it out as the start of the
    // trouble.
    if (!firstFaultAt) firstFaultAt = at;
}

std::int64_t DestinationHealth::faults() const {
    // Counters come back from stored records, so the sum must not overflow.
    return saturatingAdd(saturatingAdd(badReads, lostWrites), disappearances);
}

DestinationHealth::Standing DestinationHealth::standing() const {
    const std::int64_t total = faults();
    // One bad read is enough by itself. One lost write and one disappearance total 2 and are only
    // watched; a third fault of either kind makes the location failing.
    if (badReads > 0 || total >= faultsBeforeWorrying)
        return Standing::failing(total, firstFaultAt);
    if (total >= 1) return Standing::watching(total);
    return Standing::fine();
}

std::optional<std::string> DestinationHealth::sentence() const {
    const Standing judged = standing();
    switch (judged.kind()) {
        case Standing::Kind::fine:
            return std::nullopt;
        case Standing::Kind::watching:
            return localized(
                "%@ with this drive so far. Nothing is wrong with your backup. Worth keeping an "
                "eye on.",
                {Phrasing::count(judged.faults(), "problem")});
        case Standing::Kind::failing:
            return localized(
                "This drive has had %@ reading or writing. That can be the drive, the cable, or "
                "the enclosure, and Tandrel cannot tell which. Whatever the cause, do not let this "
                "be your only copy.",
                {Phrasing::count(judged.faults(), "problem")});
    }
    // Each named kind returns above; this covers a value outside the enumeration.
    return std::nullopt;
}

JSON DestinationHealth::encode(const JSONEncoding& encoding) const {
    JSON json{{"badReads", encoding.encode(badReads)},
              {"lostWrites", encoding.encode(lostWrites)},
              {"disappearances", encoding.encode(disappearances)},
              {"goodOperations", encoding.encode(goodOperations)}};
    // Without a fault the key is left out, and decode accepts its absence as no date.
    if (firstFaultAt) json["firstFaultAt"] = encoding.encode(*firstFaultAt);
    return json;
}

DestinationHealth DestinationHealth::decode(const JSONDecoding& decoding) {
    // Values are matched to fields by position. The four counters share a type, so swapping two of
    // them would still compile and silently change the judgement.
    return DestinationHealth{decoding.decode<std::int64_t>("badReads"),
                             decoding.decode<std::int64_t>("lostWrites"),
                             decoding.decode<std::int64_t>("disappearances"),
                             decoding.decode<std::int64_t>("goodOperations"),
                             decoding.decodeIfPresent<Date>("firstFaultAt")};
}

}  // namespace tandrel
