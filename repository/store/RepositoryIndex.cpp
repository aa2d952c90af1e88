/*
 * Keeps blob locations as numbered records and answers lookups by blob ID. Both merges ask find
 * for a record already known, let replaces settle a clash, then add a new record or relocate the
 * old one in place. Pack IDs become numbers into packIDs_ on the way in and are turned back by
 * locationOf. Nothing here removes a record or a pack once it is in, so numbers stay valid, and
 * the slot tables can lead to entries by number alone. Nothing here locks.
 */
#include "repository/store/RepositoryIndex.hpp"

#include <algorithm>

namespace tandrel {

namespace {

// Byte i takes bits 8i to 8i+7 whatever the machine's own order: 4097 (0x1001) in four bytes is 01
// 10 00 00. Bits beyond Size bytes are dropped silently, so the value must fit.
template <std::size_t Size>
std::array<std::uint8_t, Size> littleEndian(std::uint64_t value) {
    std::array<std::uint8_t, Size> bytes;
    for (std::size_t i = 0; i < Size; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

template <std::size_t Size>
std::uint64_t fromLittleEndian(const std::array<std::uint8_t, Size>& bytes) {
    std::uint64_t value = 0;
    // The cast widens each byte before the shift; a byte promoted to int could not be shifted by
    // 32 or more, as an eight-byte offset needs.
    for (std::size_t i = 0; i < Size; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// The table takes its slot from the low bits of the hash and a tag from the high
// ones, so every bit must depend on every byte: IDs made by tests or tools may differ
// in their last bytes only. A final mix spreads what the quick hash leaves high.
template <class Identifier>
std::size_t hashOf(const typename Identifier::Bytes& bytes) {
    std::uint64_t hash = fastHash(bytes.data(), bytes.size());
    hash ^= hash >> 33;
    // Multiplying carries low bits upwards only, so the shifts before and after it bring the high
    // half down. The multiplier is odd, so no two hashes fall together here.
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

}  // namespace

void RepositoryIndex::merge(const std::vector<IndexFile::Section>& sections,
                            const KnownDamage& damage) {
    for (const IndexFile::Section& section : sections) {
        // A pack enters the table of packs with its first new location only.
        std::optional<std::uint32_t> pack;
        for (const PackFile::Entry& entry : section.entries) {
            const std::optional<std::uint32_t> known = find(entry.id);
            // A blob listed twice in the same sections meets its own first record here, and the
            // later entry is passed over unless damage favours it.
            if (known && !replaces(*known, section.pack, damage)) continue;
            if (!pack) pack = addPack(section.pack);
            if (known) {
                relocate(*known, entry, *pack);
            } else {
                add(entry.id, entry.type, entry.offset, entry.length, *pack);
            }
        }
    }
}

// Pack numbers mean something only within their own index, so each is turned into its pack ID and
// numbered afresh here. Merging an index into itself changes nothing: every blob is known, in the
// very pack offered.
void RepositoryIndex::merge(const RepositoryIndex& other, const KnownDamage& damage) {
    for (std::uint32_t number = 0; number < other.slots_.count(); ++number) {
        const Record& from = other.record(number);
        const BlobID id(from.id);
        const PackID& packID = other.packIDs_[fromLittleEndian(from.pack)];
        const std::optional<std::uint32_t> known = find(id);
        if (known && !replaces(*known, packID, damage)) continue;
        const std::optional<std::uint32_t> knownPack = findPack(packID);
        const std::uint32_t pack = knownPack ? *knownPack : addPack(packID);
        if (known) {
            relocate(*known, other.locationOf(number).entry, pack);
        } else {
            add(id, static_cast<BlobType>(from.type), fromLittleEndian(from.offset),
                static_cast<std::uint32_t>(fromLittleEndian(from.length)), pack);
        }
    }
}

bool RepositoryIndex::replaces(std::uint32_t number, const PackID& in,
                               const KnownDamage& damage) const {
    // With no damage known the first location stands, and no ID need be built to ask.
    if (damage.empty()) return false;
    const Record& at = record(number);
    const BlobID id(at.id);
    // When both copies are damaged, or both lie in the same pack, the known location stays.
    return damage.isDamaged(id, packIDs_[fromLittleEndian(at.pack)]) && !damage.isDamaged(id, in);
}

// The ID and the record's number stay as they are, so the slot that leads here remains right and
// the blob count does not change.
void RepositoryIndex::relocate(std::uint32_t number, const PackFile::Entry& entry,
                               std::uint32_t pack) {
    // The high bits choose the block and the low twelve the place in it: number 5000 is record 904
    // of block 1.
    Record& at = blocks_[number >> blockBits][number & (blockRecords - 1)];
    at.offset = littleEndian<8>(entry.offset);
    at.length = littleEndian<4>(entry.length);
    at.pack = littleEndian<4>(pack);
    at.type = static_cast<std::uint8_t>(entry.type);
}

void RepositoryIndex::reserveCapacity(std::size_t locationCount) {
    // Makes room in the slot table alone; the blocks still grow as records arrive. The callback
    // gives a record's hash again from its number.
    slots_.reserve(locationCount,
                   [this](std::uint32_t number) { return hashOf<BlobID>(record(number).id); });
}

std::optional<std::uint32_t> RepositoryIndex::find(const BlobID& id) const {
    // Different IDs can share a hash, so the whole ID is compared before a number is accepted.
    return slots_.find(hashOf<BlobID>(id.bytes()),
                       [&](std::uint32_t number) { return record(number).id == id.bytes(); });
}

std::optional<std::uint32_t> RepositoryIndex::findPack(const PackID& pack) const {
    return packSlots_.find(hashOf<PackID>(pack.bytes()),
                           [&](std::uint32_t number) { return packIDs_[number] == pack; });
}

std::uint32_t RepositoryIndex::addPack(const PackID& pack) {
    // One pack keeps one number, which blobsIn relies on when it compares numbers instead of pack
    // IDs.
    if (const std::optional<std::uint32_t> known = findPack(pack)) return *known;
    packSlots_.add(hashOf<PackID>(pack.bytes()), [this](std::uint32_t number) {
        return hashOf<PackID>(packIDs_[number].bytes());
    });
    packIDs_.push_back(pack);
    return static_cast<std::uint32_t>(packIDs_.size() - 1);
}

void RepositoryIndex::add(const BlobID& id, BlobType type, std::uint64_t offset,
                          std::uint32_t length, std::uint32_t pack) {
    // Each block grows with what it holds, so the room past the last record is less
    // than one block whatever the count.
    if (blocks_.empty() || blocks_.back().size() == blockRecords) blocks_.emplace_back();
    blocks_.back().push_back(Record{id.bytes(), littleEndian<8>(offset), littleEndian<4>(length),
                                    littleEndian<4>(pack), static_cast<std::uint8_t>(type)});
    // Records and slots must stay equal in number, since loops up to slots_.count() take each
    // number as a record's place. A record left without its slot would shift the place of those
    // after it.
    try {
        slots_.add(hashOf<BlobID>(id.bytes()),
                   [this](std::uint32_t number) { return hashOf<BlobID>(record(number).id); });
    } catch (...) {
        // Left as it was: a record counts only once its slot is taken.
        blocks_.back().pop_back();
        // A block opened for this record alone, as for the 4097th, goes with it.
        if (blocks_.back().empty()) blocks_.pop_back();
        throw;
    }
}

BlobID RepositoryIndex::idOf(std::uint32_t number) const {
    return BlobID(record(number).id);
}

RepositoryIndex::Location RepositoryIndex::locationOf(std::uint32_t number) const {
    const Record& at = record(number);
    return Location{
        packIDs_[fromLittleEndian(at.pack)],
        PackFile::Entry{BlobID(at.id), static_cast<BlobType>(at.type), fromLittleEndian(at.offset),
                        static_cast<std::uint32_t>(fromLittleEndian(at.length))}};
}

std::optional<RepositoryIndex::Location> RepositoryIndex::location(const BlobID& id) const {
    const std::optional<std::uint32_t> number = find(id);
    if (!number) return std::nullopt;
    return locationOf(*number);
}

std::vector<BlobID> RepositoryIndex::blobIDs() const {
    std::vector<BlobID> ids;
    ids.reserve(slots_.count());
    for (std::uint32_t number = 0; number < slots_.count(); ++number)
        ids.push_back(idOf(number));
    return ids;
}

std::vector<BlobID> RepositoryIndex::blobsIn(const PackID& pack) const {
    std::vector<BlobID> ids;
    const std::optional<std::uint32_t> wanted = findPack(pack);
    if (!wanted) return ids;
    // The wanted number is encoded once, so the scan over all records compares four bytes and
    // decodes nothing.
    const std::array<std::uint8_t, 4> packBytes = littleEndian<4>(*wanted);
    for (std::uint32_t number = 0; number < slots_.count(); ++number) {
        if (record(number).pack == packBytes) ids.push_back(idOf(number));
    }
    return ids;
}

std::unordered_set<PackID> RepositoryIndex::packs() const {
    return {packIDs_.begin(), packIDs_.end()};
}

std::vector<BlobID> RepositoryIndex::missing(std::span<const BlobID> ids) const {
    std::vector<BlobID> result;
    for (const BlobID& id : ids) {
        if (!contains(id)) result.push_back(id);
    }
    return result;
}

std::size_t RepositoryIndex::memoryBytes() const {
    // Capacity is counted rather than size, as unused room is on the heap too. A block with room
    // for exactly 4096 records counts 200,704 bytes.
    std::size_t bytes = blocks_.capacity() * sizeof(std::vector<Record>) + slots_.bytes() +
                        packIDs_.capacity() * sizeof(PackID) + packSlots_.bytes();
    for (const std::vector<Record>& block : blocks_)
        bytes += block.capacity() * sizeof(Record);
    return bytes;
}

bool operator==(const RepositoryIndex& a, const RepositoryIndex& b) {
    // An index holds each ID once, so with equal counts it is enough to find all of a's blobs in
    // b; the reverse then follows.
    if (a.blobCount() != b.blobCount()) return false;
    for (std::uint32_t number = 0; number < a.slots_.count(); ++number) {
        const RepositoryIndex::Location location = a.locationOf(number);
        // Locations carry pack IDs, so indexes that numbered the same packs differently still
        // compare equal. A blob that b lacks gives an empty optional, which equals no location.
        if (b.location(location.entry.id) != location) return false;
    }
    return true;
}

}  // namespace tandrel
