#pragma once
// The stored form of one hold, holds/<u>.hold inside the signed envelope. Its reason
// is kept as text, so a reason this version does not know still loads and protects.

#include "core/model/RetentionHold.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct HoldRecord {
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t v = currentVersion;  // written as 2, never compared on reading
    UUID id{UUID::Bytes{}};
    std::string reason;               // "userRequested", "verificationFailure" or "anomalyDetected"
    std::optional<std::string> note;  // the user's note, or the failed snapshot's UUID
    Date protectsSnapshotsBefore;
    Date createdAt;
    std::optional<Date> clearedAt;

    HoldRecord() = default;
    // The record of a hold, version 2.
    explicit HoldRecord(const RetentionHold& hold);

    // The hold the record describes; nothing when it names a failed verification
    // without a valid snapshot identifier. An unknown reason loads as a hold the user
    // requested, with the reason text as its note.
    std::optional<RetentionHold> hold() const;

    JSON encode(const JSONEncoding& encoding) const;
    static HoldRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const HoldRecord&, const HoldRecord&) = default;
};

}  // namespace tandrel
