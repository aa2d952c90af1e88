/*
 * Maps a copy's state record to JSON and back, and turns a location's kind into the short word
 * stored with it. The kind and durability travel as plain strings, and decode takes whatever text
 * it finds in them without comparing it to the known words.
 */
#include "repository/format/ReplicaStateRecord.hpp"

#include "repository/format/RecordCoding.hpp"

namespace tandrel {

std::string_view ReplicaStateRecord::kindText(const DestinationKind& kind) {
    switch (kind.kind()) {
        case DestinationKind::Kind::cloudFolder:
            return "cloud";
        case DestinationKind::Kind::localFolder:
            return "local";
        case DestinationKind::Kind::externalVolume:
            return "external";
        case DestinationKind::Kind::networkShare:
            return "network";
        case DestinationKind::Kind::synthetic:
            return "local";
    }
    // Reached only if kind() yields a value outside the five cases, so that each path still
    // returns a word.
    return "local";
}

JSON ReplicaStateRecord::encode(const JSONEncoding& encoding) const {
    JSON snapshots = JSON::array();
    for (const UUID& id : holdsSnapshots)
        snapshots.push_back(RecordCoding::encodeUUID(id));
    JSON object{{"v", encoding.encode(v)},
                {"replicaID", RecordCoding::encodeUUID(replicaID)},
                {"kind", encoding.encode(kind)},
                {"label", encoding.encode(label)},
                {"lastSyncAt", encoding.encode(lastSyncAt)},
                {"holdsSnapshots", std::move(snapshots)},
                {"holdsPacksDigest", encoding.encode(holdsPacksDigest)},
                {"durability", encoding.encode(durability)}};
    // With no verification time the key is left out rather than written as null, and
    // decodeIfPresent accepts its absence.
    if (lastVerifiedAt) object["lastVerifiedAt"] = encoding.encode(*lastVerifiedAt);
    return object;
}

ReplicaStateRecord ReplicaStateRecord::decode(const JSONDecoding& decoding) {
    ReplicaStateRecord record;
    // The stored version replaces the default: a record written as version 1 keeps v at 1, not
    // currentVersion.
    record.v = decoding.decode<std::int64_t>("v");
    record.replicaID = RecordCoding::decodeUUID(decoding["replicaID"]);
    record.kind = decoding.decode<std::string>("kind");
    record.label = decoding.decode<std::string>("label");
    record.lastSyncAt = decoding.decode<Date>("lastSyncAt");
    for (const JSONDecoding& element : decoding["holdsSnapshots"].elements())
        record.holdsSnapshots.push_back(RecordCoding::decodeUUID(element));
    record.holdsPacksDigest = decoding.decode<std::vector<std::uint8_t>>("holdsPacksDigest");
    record.durability = decoding.decode<std::string>("durability");
    record.lastVerifiedAt = decoding.decodeIfPresent<Date>("lastVerifiedAt");
    return record;
}

}  // namespace tandrel
