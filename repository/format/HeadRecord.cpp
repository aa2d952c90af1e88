/*
 * Judges a head's counter against a remembered one, prints the verdict, and converts the head to
 * and from JSON. The snapshot list keeps its order in both directions, as its oldest-first meaning
 * lies in the positions alone.
 */
#include "repository/format/HeadRecord.hpp"

#include "repository/format/RecordCoding.hpp"

namespace tandrel {

// A verdict holds two numbers whose meaning depends on its kind, so each case reads them through
// the accessors that belong to that kind.
std::ostream& operator<<(std::ostream& stream, const HeadVerdict& verdict) {
    switch (verdict.kind()) {
        case HeadVerdict::Kind::advanced:
            return stream << "advanced(from: " << verdict.from() << ", to: " << verdict.to() << ")";
        case HeadVerdict::Kind::unchanged:
            return stream << "unchanged(" << verdict.counter() << ")";
        case HeadVerdict::Kind::rollbackSuspected:
            return stream << "rollbackSuspected(seen: " << verdict.seen()
                          << ", remembered: " << verdict.remembered() << ")";
    }
    return stream;
}

// For a counter of 7, a remembered 5 gives advanced(5, 7), 7 gives unchanged(7) and 9 gives
// rollbackSuspected(7, 9). With nothing remembered the result is advanced(0, 7), so a first
// meeting is never suspicious.
HeadVerdict HeadRecord::compare(std::optional<std::uint64_t> againstRemembered) const {
    if (!againstRemembered) return HeadVerdict::advanced(0, counter);
    const std::uint64_t remembered = *againstRemembered;
    if (remembered < counter) return HeadVerdict::advanced(remembered, counter);
    if (remembered == counter) return HeadVerdict::unchanged(counter);
    return HeadVerdict::rollbackSuspected(counter, remembered);
}

JSON HeadRecord::encode(const JSONEncoding& encoding) const {
    JSON snapshotTexts = JSON::array();
    for (const UUID& id : snapshots)
        snapshotTexts.push_back(RecordCoding::encodeUUID(id));
    return JSON{{"v", encoding.encode(v)},
                {"counter", encoding.encode(counter)},
                {"snapshots", std::move(snapshotTexts)},
                {"updatedAt", encoding.encode(updatedAt)},
                {"writerDeviceID", encoding.encode(writerDeviceID)}};
}

HeadRecord HeadRecord::decode(const JSONDecoding& decoding) {
    std::vector<UUID> snapshots;
    for (const JSONDecoding& element : decoding["snapshots"].elements()) {
        snapshots.push_back(RecordCoding::decodeUUID(element));
    }
    HeadRecord head(decoding.decode<std::uint64_t>("counter"), std::move(snapshots),
                    decoding.decode<Date>("updatedAt"),
                    decoding.decode<std::vector<std::uint8_t>>("writerDeviceID"));
    // The constructor does not take the version, so it is set afterwards; otherwise the head would
    // claim currentVersion whatever was stored.
    head.v = decoding.decode<std::int64_t>("v");
    return head;
}

}  // namespace tandrel
