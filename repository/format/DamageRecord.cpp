/*
 * Keeps damaged pack and blob pairs as one sorted block of bytes and makes the time-ordered
 * identifiers that name such records. The constructor, encode and decode share one layout and one
 * order: what the first sorts, the second writes unchanged and the third insists on. newID and
 * orderOf are a pair in the same way, the one writing the time into the first six bytes and the
 * other reading it back.
 */
#include "repository/format/DamageRecord.hpp"

#include "core/util/JSONCoding.hpp"
#include "repository/format/RecordCoding.hpp"

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

constexpr std::size_t pairBytes = PackID::length + BlobID::length;

// The pack's bytes come first, so comparing two results orders by pack and then by blob. decode
// splits each pair at the same place, so the two must change together.
std::vector<std::uint8_t> laidOut(const DamagedBlob& damaged) {
    std::vector<std::uint8_t> bytes(damaged.pack.bytes().begin(), damaged.pack.bytes().end());
    bytes.insert(bytes.end(), damaged.blob.bytes().begin(), damaged.blob.bytes().end());
    return bytes;
}

}  // namespace

DamageRecord::DamageRecord(const UUID& id, Date foundAt, std::vector<DamagedBlob> blobs)
    : id(id), foundAt(foundAt), blobs(std::move(blobs)) {
    // The sort must come before the erase, since std::unique drops only repeats that stand next to
    // each other.
    std::sort(this->blobs.begin(), this->blobs.end(),
              [](const DamagedBlob& a, const DamagedBlob& b) { return laidOut(a) < laidOut(b); });
    this->blobs.erase(std::unique(this->blobs.begin(), this->blobs.end()), this->blobs.end());
}

UUID DamageRecord::newID(Date at) {
    // Random bytes fill the whole identifier first; the time, the version and the variant then
    // overwrite 54 of its 128 bits, which leaves 74 random bits to tell apart records made in the
    // same millisecond.
    UUID::Bytes bytes = UUID::random().bytes();
    // Within the 48 bits the layout gives the time; a clock far off gives an end of it.
    const double milliseconds =
        std::min(std::max(0.0, std::round(at.unixTime() * 1000.0)), 281474976710655.0);
    const auto time = static_cast<std::uint64_t>(milliseconds);
    // Highest byte first, so that identifiers compared byte by byte fall in order of time: 1000 ms
    // is 0x3E8 and is written as 00 00 00 00 03 E8.
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(time >> (8 * (5 - i)));
    // The upper half of byte 6 becomes the version, 7, and the top two bits of byte 8 become the
    // variant, binary 10. orderOf looks for exactly these marks.
    bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0f));
    bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));
    return UUID(bytes);
}

std::optional<std::uint64_t> DamageRecord::orderOf(const UUID& id) {
    const UUID::Bytes& bytes = id.bytes();
    if ((bytes[6] >> 4) != 7 || (bytes[8] >> 6) != 2) return std::nullopt;
    std::uint64_t time = 0;
    for (int i = 0; i < 6; ++i)
        time = (time << 8) | bytes[static_cast<std::size_t>(i)];
    return time;
}

JSON DamageRecord::encode(const JSONEncoding& encoding) const {
    std::vector<std::uint8_t> laid;
    laid.reserve(blobs.size() * pairBytes);
    for (const DamagedBlob& damaged : blobs) {
        const std::vector<std::uint8_t> pair = laidOut(damaged);
        laid.insert(laid.end(), pair.begin(), pair.end());
    }
    return JSON{{"v", encoding.encode(v)},
                {"id", RecordCoding::encodeUUID(id)},
                {"foundAt", encoding.encode(foundAt)},
                {"blobs", encoding.encode(laid)}};
}

DamageRecord DamageRecord::decode(const JSONDecoding& decoding) {
    DamageRecord record;
    record.v = decoding.decode<std::int64_t>("v");
    record.id = RecordCoding::decodeUUID(decoding["id"]);
    record.foundAt = decoding.decode<Date>("foundAt");
    const JSONDecoding blobs = decoding["blobs"];
    const auto laid = blobs.decode<std::vector<std::uint8_t>>();
    if (laid.size() % pairBytes != 0)
        blobs.dataCorrupted("The damage list does not hold a whole number of pairs.");
    // Empty only before the first pair, so the order check starts with the second.
    std::vector<std::uint8_t> previous;
    for (std::size_t start = 0; start < laid.size(); start += pairBytes) {
        const std::span<const std::uint8_t> pair = std::span(laid).subspan(start, pairBytes);
        std::vector<std::uint8_t> current(pair.begin(), pair.end());
        if (!previous.empty() && !(previous < current))
            blobs.dataCorrupted("The damage list is not in ascending order without repeats.");
        record.blobs.push_back({*PackID::fromBytes(pair.first(PackID::length)),
                                *BlobID::fromBytes(pair.subspan(PackID::length))});
        previous = std::move(current);
    }
    return record;
}

}  // namespace tandrel
