/*
 * Turns a mark into JSON and back, and builds the errors that pruning throws. Encoding and
 * decoding must agree on key names and on which keys may be absent. Each error comes from a named
 * factory that hands its kind to one constructor, where the description is composed once and kept
 * for printing.
 */
#include "repository/prune/Pruner.hpp"

#include "repository/format/RecordCoding.hpp"

#include "core/util/ISO8601DateFormatter.hpp"
#include "core/wording/LocalizedText.hpp"

namespace tandrel {

namespace {

// Keeps the order of the list; an empty list becomes an empty array, not null.
JSON encodeUUIDs(const std::vector<UUID>& ids) {
    JSON array = JSON::array();
    for (const UUID& id : ids)
        array.push_back(RecordCoding::encodeUUID(id));
    return array;
}

std::vector<UUID> decodeUUIDs(const JSONDecoding& decoding) {
    std::vector<UUID> ids;
    for (const JSONDecoding& element : decoding.elements())
        ids.push_back(RecordCoding::decodeUUID(element));
    return ids;
}

}  // namespace

JSON Pruner::Mark::encode(const JSONEncoding& encoding) const {
    JSON json{{"v", encoding.encode(v)},
              {"runID", RecordCoding::encodeUUID(runID)},
              {"markedAt", encoding.encode(markedAt)},
              {"candidates", encoding.encode(candidates)},
              {"reachableDigest", encoding.encode(reachableDigest)},
              {"retainedSnapshots", encodeUUIDs(retainedSnapshots)},
              {"prunableSnapshots", encodeUUIDs(prunableSnapshots)}};
    // The last three keys appear only when they carry something, so a mark with no unreadable
    // snapshots and no rewrites has just the seven keys above.
    if (!unreadableSnapshots.empty())
        json["unreadableSnapshots"] = encodeUUIDs(unreadableSnapshots);
    if (!rewrites.empty()) json["rewrites"] = encoding.encode(rewrites);
    if (rewriteBytes != 0) json["rewriteBytes"] = encoding.encode(rewriteBytes);
    return json;
}

// Mirrors encode(): seven keys are read without a fallback, and the three optional ones become an
// empty list or 0 when absent. A new key needs the same treatment if marks already stored are to
// keep decoding.
Pruner::Mark Pruner::Mark::decode(const JSONDecoding& decoding) {
    Mark mark;
    mark.v = decoding.decode<std::int64_t>("v");
    mark.runID = RecordCoding::decodeUUID(decoding["runID"]);
    mark.markedAt = decoding.decode<Date>("markedAt");
    mark.candidates = decoding.decode<std::vector<Bytes>>("candidates");
    mark.reachableDigest = decoding.decode<Bytes>("reachableDigest");
    mark.retainedSnapshots = decodeUUIDs(decoding["retainedSnapshots"]);
    mark.prunableSnapshots = decodeUUIDs(decoding["prunableSnapshots"]);
    if (const auto unreadable = decoding.ifPresent("unreadableSnapshots"))
        mark.unreadableSnapshots = decodeUUIDs(*unreadable);
    mark.rewrites =
        decoding.decodeIfPresent<std::vector<Bytes>>("rewrites").value_or(std::vector<Bytes>{});
    mark.rewriteBytes = decoding.decodeIfPresent<std::int64_t>("rewriteBytes").value_or(0);
    return mark;
}

// The date is stored for every kind, but only stillCooling puts it into its text.
Pruner::Error::Error(Kind kind, Date until) : kind_(kind), until_(until) {
    switch (kind_) {
        case Kind::stillCooling:
            description_ = "stillCooling(until: " + ISO8601DateFormatter().string(until_) + ")";
            break;
        case Kind::noMark:
            description_ = "noMark";
            break;
        case Kind::reachableSetChanged:
            description_ = "reachableSetChanged";
            break;
        case Kind::markUnreadable:
            description_ = "markUnreadable";
            break;
        case Kind::protectionRecordDamaged:
            // The one description worded for people and localized; the other kinds give their bare
            // names.
            description_ = localized(
                "A protection record in this backup is damaged, so Tandrel cannot tell which "
                "snapshots it "
                "protects. Nothing was removed.");
            break;
    }
}

// The date is the end of the cooling period, the first moment at which a sweep gets past this
// check.
Pruner::Error Pruner::Error::stillCooling(Date until) {
    return Error(Kind::stillCooling, until);
}
// The empty date here and in the factories below fills the constructor's parameter and does not
// reach the description.
Pruner::Error Pruner::Error::noMark() {
    return Error(Kind::noMark, Date());
}
Pruner::Error Pruner::Error::reachableSetChanged() {
    return Error(Kind::reachableSetChanged, Date());
}
Pruner::Error Pruner::Error::markUnreadable() {
    return Error(Kind::markUnreadable, Date());
}
Pruner::Error Pruner::Error::protectionRecordDamaged() {
    return Error(Kind::protectionRecordDamaged, Date());
}

std::ostream& operator<<(std::ostream& stream, const Pruner::Error& error) {
    return stream << error.description();
}

}  // namespace tandrel
