/*
 * Translates between a hold in memory and a flat record whose reason is a text with an optional
 * note. The constructor flattens the hold and hold() builds it again, while encode and decode move
 * the record to and from JSON. decode accepts any reason and note; whether they make sense is
 * settled only in hold(), so a record can decode and still yield no hold.
 */
#include "repository/format/HoldRecord.hpp"

#include "repository/format/RecordCoding.hpp"

namespace tandrel {

namespace {

// These texts are stored, and the constructor and hold() both use them. If one changed, records
// already written with it would fall through to the unknown-reason case.
constexpr const char* userRequestedText = "userRequested";
constexpr const char* verificationFailureText = "verificationFailure";
constexpr const char* anomalyDetectedText = "anomalyDetected";

}  // namespace

HoldRecord::HoldRecord(const RetentionHold& hold)
    : id(hold.id.value()),
      protectsSnapshotsBefore(hold.protectsSnapshotsBefore),
      createdAt(hold.createdAt),
      clearedAt(hold.clearedAt) {
    // Each case settles the kind before as<> is dereferenced. An anomaly leaves note unset, so its
    // key is not written.
    switch (hold.reason.kind()) {
        case HoldReason::Kind::userRequested:
            reason = userRequestedText;
            note = hold.reason.as<HoldReason::UserRequested>()->note;  // even when empty
            break;
        case HoldReason::Kind::verificationFailure:
            reason = verificationFailureText;
            note = hold.reason.as<HoldReason::VerificationFailure>()->snapshot.value().uuidString();
            break;
        case HoldReason::Kind::anomalyDetected:
            reason = anomalyDetectedText;
            break;
    }
}

// An unknown reason does not survive a round trip: a record made from the resulting hold says
// userRequested, carries the old reason as its note, and has lost the original note.
std::optional<RetentionHold> HoldRecord::hold() const {
    auto made = [&](HoldReason why) {
        return RetentionHold(HoldID(id), std::move(why), protectsSnapshotsBefore, createdAt,
                             clearedAt);
    };
    if (reason == anomalyDetectedText) return made(HoldReason::anomalyDetected());
    if (reason == userRequestedText) return made(HoldReason::userRequested(note.value_or("")));
    if (reason == verificationFailureText) {
        // The snapshot's UUID is kept only in the note, so without a readable one this kind of
        // hold cannot be built.
        if (!note) return std::nullopt;
        const auto snapshot = UUID::fromString(*note);
        if (!snapshot) return std::nullopt;
        return made(HoldReason::verificationFailure(SnapshotID(*snapshot)));
    }
    // A reason from a later version: still a protection, shown by its own name.
    return made(HoldReason::userRequested(reason));
}

JSON HoldRecord::encode(const JSONEncoding& encoding) const {
    JSON json{{"v", encoding.encode(v)},
              {"id", RecordCoding::encodeUUID(id)},
              {"reason", encoding.encode(reason)},
              {"protectsSnapshotsBefore", encoding.encode(protectsSnapshotsBefore)},
              {"createdAt", encoding.encode(createdAt)}};
    // Unset values leave their keys out, and decodeIfPresent reads a missing key back as unset.
    if (note) json["note"] = encoding.encode(*note);
    if (clearedAt) json["clearedAt"] = encoding.encode(*clearedAt);
    return json;
}

HoldRecord HoldRecord::decode(const JSONDecoding& decoding) {
    HoldRecord record;
    record.v = decoding.decode<std::int64_t>("v");
    record.id = RecordCoding::decodeUUID(decoding["id"]);
    record.reason = decoding.decode<std::string>("reason");
    record.note = decoding.decodeIfPresent<std::string>("note");
    record.protectsSnapshotsBefore = decoding.decode<Date>("protectsSnapshotsBefore");
    record.createdAt = decoding.decode<Date>("createdAt");
    record.clearedAt = decoding.decodeIfPresent<Date>("clearedAt");
    return record;
}

}  // namespace tandrel
