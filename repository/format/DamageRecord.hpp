#pragma once
// Blobs found damaged, kept as damage/<u>.damage inside the signed envelope so that
// every opening, on any device, knows them. Each finding writes a file of its own, so
// two devices never overwrite each other's; a deep check folds them into one.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"
#include "repository/store/KnownDamage.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tandrel {

struct DamageRecord {
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t v = currentVersion;  // written as 2, never compared on reading
    UUID id{UUID::Bytes{}};           // names the file
    Date foundAt;
    std::vector<DamagedBlob> blobs;  // ascending by pack then blob, no repeats

    DamageRecord() = default;
    DamageRecord(const UUID& id, Date foundAt, std::vector<DamagedBlob> blobs);

    // A fresh identifier that orders by time (the version 7 layout: the Unix time in
    // milliseconds, then random bits), so that a reader who reads only some records can
    // take the newest first: each record folds in those its writer read.
    static UUID newID(Date at);
    // The time such an identifier orders by, in milliseconds; nothing for an identifier
    // of another layout (an earlier version's random one).
    static std::optional<std::uint64_t> orderOf(const UUID& id);

    // "blobs" is one Base64 text of 64-byte pairs laid back to back: the pack's ID,
    // then the blob's. Every key is needed; a length that is not a whole number of
    // pairs, or pairs out of order or repeated, is refused.
    JSON encode(const JSONEncoding& encoding) const;
    static DamageRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const DamageRecord&, const DamageRecord&) = default;
};

}  // namespace tandrel
