/*
 * Turns a removal record into a JSON object and back, with each UUID stored as text through
 * RecordCoding. Both directions spell the same five key names, so a key changed on one side alone
 * makes written records unreadable.
 */
#include "repository/format/RemovalRecord.hpp"

#include "repository/format/RecordCoding.hpp"

namespace tandrel {

JSON RemovalRecord::encode(const JSONEncoding& encoding) const {
    // Starting from an empty array keeps the key present as [] when no backup was removed, which
    // decode needs.
    JSON removed = JSON::array();
    for (const UUID& id : removedSnapshots)
        removed.push_back(RecordCoding::encodeUUID(id));
    return JSON{{"v", encoding.encode(v)},
                {"runID", RecordCoding::encodeUUID(runID)},
                {"removedAt", encoding.encode(removedAt)},
                {"counter", encoding.encode(counter)},
                {"removedSnapshots", std::move(removed)}};
}

RemovalRecord RemovalRecord::decode(const JSONDecoding& decoding) {
    RemovalRecord record;
    record.v = decoding.decode<std::int64_t>("v");
    record.runID = RecordCoding::decodeUUID(decoding["runID"]);
    record.removedAt = decoding.decode<Date>("removedAt");
    record.counter = decoding.decode<std::uint64_t>("counter");
    for (const JSONDecoding& element : decoding["removedSnapshots"].elements())
        record.removedSnapshots.push_back(RecordCoding::decodeUUID(element));
    return record;
}

}  // namespace tandrel
