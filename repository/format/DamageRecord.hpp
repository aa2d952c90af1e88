#pragma once
// Blobs found damaged, kept as damage/<u>.damage inside the signed envelope so that
// every opening, on any device, knows them. Each finding writes a file of its own, so
// two devices never overwrite each other's; a deep check folds them into one.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"
#include "repository/store/KnownDamage.hpp"

#include <cstdint>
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

    // "blobs" is one Base64 text of 64-byte pairs laid back to back: the pack's ID,
    // then the blob's. Every key is needed; a length that is not a whole number of
    // pairs, or pairs out of order or repeated, is refused.
    JSON encode(const JSONEncoding& encoding) const;
    static DamageRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const DamageRecord&, const DamageRecord&) = default;
};

}  // namespace tandrel
