#pragma once
// Which packs of a copy were read whole and found intact, kept on the copy as
// replicas/checked.packs inside the signed envelope. Bringing the copy up to date
// trusts a pack that is listed there and in this record without reading it again;
// a verification of the copy takes out every pack it finds damaged or missing.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tandrel {

struct CheckedPacksRecord {
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t v = currentVersion;  // written as 2, never compared on reading
    Date checkedAt;                   // when the set was last changed
    std::vector<PackID> packs;        // ascending by their bytes, no repeats

    CheckedPacksRecord() = default;
    CheckedPacksRecord(const std::unordered_set<PackID>& packs, Date checkedAt);

    std::unordered_set<PackID> packSet() const;

    // "packs" is one Base64 text of the 32-byte IDs laid back to back in ascending
    // order. Every key is needed; "packs" whose length is not a whole number of IDs,
    // or whose IDs are out of order or repeated, is refused.
    JSON encode(const JSONEncoding& encoding) const;
    static CheckedPacksRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const CheckedPacksRecord&, const CheckedPacksRecord&) = default;
};

}  // namespace tandrel
