/*
 * Turns a set of pack IDs into one block of bytes inside a JSON object and back. The constructor
 * puts the IDs in order, encode writes the vector as it stands, and decode refuses a list that is
 * not strictly ascending. Code that fills packs by hand must therefore keep that order, or the
 * record encodes but cannot be decoded.
 */
#include "repository/format/CheckedPacksRecord.hpp"

#include "core/util/JSONCoding.hpp"

#include <algorithm>

namespace tandrel {

CheckedPacksRecord::CheckedPacksRecord(const std::unordered_set<PackID>& packs, Date checkedAt)
    : checkedAt(checkedAt), packs(packs.begin(), packs.end()) {
    // A set has no fixed order, so sorting gives equal sets equal vectors and equal bytes. The
    // this-> is needed because the parameter has the same name.
    std::sort(this->packs.begin(), this->packs.end(),
              [](const PackID& a, const PackID& b) { return a.bytes() < b.bytes(); });
}

std::unordered_set<PackID> CheckedPacksRecord::packSet() const {
    return {packs.begin(), packs.end()};
}

JSON CheckedPacksRecord::encode(const JSONEncoding& encoding) const {
    std::vector<std::uint8_t> laid;
    laid.reserve(packs.size() * PackID::length);
    for (const PackID& pack : packs)
        laid.insert(laid.end(), pack.bytes().begin(), pack.bytes().end());
    return JSON{{"v", encoding.encode(v)},
                {"checkedAt", encoding.encode(checkedAt)},
                {"packs", encoding.encode(laid)}};
}

CheckedPacksRecord CheckedPacksRecord::decode(const JSONDecoding& decoding) {
    CheckedPacksRecord record;
    record.v = decoding.decode<std::int64_t>("v");
    record.checkedAt = decoding.decode<Date>("checkedAt");
    const JSONDecoding packs = decoding["packs"];
    const auto laid = packs.decode<std::vector<std::uint8_t>>();
    // With 32-byte IDs, 64 bytes hold two packs and 70 are refused; an empty list passes and gives
    // an empty record.
    if (laid.size() % PackID::length != 0)
        packs.dataCorrupted("The pack list does not hold a whole number of pack IDs.");
    record.packs.reserve(laid.size() / PackID::length);
    for (std::size_t start = 0; start < laid.size(); start += PackID::length) {
        // Dereferenced without a test because the remainder check makes each slice exactly
        // PackID::length bytes.
        const PackID pack = *PackID::fromBytes(std::span(laid).subspan(start, PackID::length));
        // Strictly ascending: a list written by anyone else is not trusted half-way.
        if (!record.packs.empty() && !(record.packs.back().bytes() < pack.bytes()))
            packs.dataCorrupted("The pack list is not in ascending order without repeats.");
        record.packs.push_back(pack);
    }
    return record;
}

}  // namespace tandrel
