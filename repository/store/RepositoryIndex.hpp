#pragma once
// The in-memory map from each blob to the pack and directory entry that hold it,
// built by merging index sections. The first location recorded for a blob wins, unless
// it is known damaged and a sound one comes.
//
// A repository may hold tens of millions of blobs, so each location is one packed
// 49-byte record (the blob ID once, the entry's fields and the pack's number in a
// table of packs) in arrays of fixed-size blocks, found through a table of 4-byte
// slots: about 60 bytes a blob, no allocation per blob, and room that grows with
// what is merged.

#include "repository/format/IndexFile.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/store/RecordSlots.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tandrel {

class RepositoryIndex {
public:
    struct Location {
        PackID pack;
        PackFile::Entry entry;  // entry.id is the blob's ID
        friend bool operator==(const Location&, const Location&) = default;
    };

    // Every blob with its location, in the order recorded; each element is made on
    // reading, as a pair of the blob's ID and its location.
    class Locations;

    RepositoryIndex() = default;
    explicit RepositoryIndex(const std::vector<IndexFile::Section>& sections) { merge(sections); }

    // Records each entry's location unless its blob is already known at a place that
    // `damage` does not name: a blob stored again after damage is read from its new copy.
    void merge(const std::vector<IndexFile::Section>& sections, const KnownDamage& damage = {});
    // Records each of `other`'s locations, in its order, unless the blob is known at a
    // sound place, as above.
    void merge(const RepositoryIndex& other, const KnownDamage& damage = {});
    void reserveCapacity(std::size_t locationCount);

    std::optional<Location> location(const BlobID& id) const;
    bool contains(const BlobID& id) const { return find(id).has_value(); }
    std::int64_t blobCount() const { return static_cast<std::int64_t>(slots_.count()); }
    // In no particular order.
    std::vector<BlobID> blobIDs() const;
    std::unordered_set<PackID> packs() const;
    // The blobs placed in one pack, in no particular order; none for a pack not named.
    std::vector<BlobID> blobsIn(const PackID& pack) const;
    // The IDs given that the index does not hold, in the order given, repeats kept.
    std::vector<BlobID> missing(std::span<const BlobID> ids) const;

    Locations locations() const;

    // The bytes this index holds on the heap.
    std::size_t memoryBytes() const;

    // The same blobs at the same locations, whatever the order they were recorded in.
    friend bool operator==(const RepositoryIndex& a, const RepositoryIndex& b);

private:
    // One location, with no padding: the integers in little-endian byte order.
    struct Record {
        std::array<std::uint8_t, 32> id;
        std::array<std::uint8_t, 8> offset;
        std::array<std::uint8_t, 4> length;
        std::array<std::uint8_t, 4> pack;  // the pack's number in packIDs_
        std::uint8_t type;
    };
    static_assert(sizeof(Record) == 49 && alignof(Record) == 1);

    // Records live in blocks of a fixed count so that growing never copies them all
    // and never holds twice their room; only the last block grows.
    static constexpr int blockBits = 12;
    static constexpr std::size_t blockRecords = std::size_t{1} << blockBits;

    const Record& record(std::uint32_t number) const {
        return blocks_[number >> blockBits][number & (blockRecords - 1)];
    }
    std::optional<std::uint32_t> find(const BlobID& id) const;
    std::optional<std::uint32_t> findPack(const PackID& pack) const;
    std::uint32_t addPack(const PackID& pack);
    void add(const BlobID& id, BlobType type, std::uint64_t offset, std::uint32_t length,
             std::uint32_t pack);
    // Whether a location in pack `in` takes the place of the known one: only a sound
    // copy of a blob known damaged where it is.
    bool replaces(std::uint32_t number, const PackID& in, const KnownDamage& damage) const;
    // Moves a known blob to another place.
    void relocate(std::uint32_t number, const PackFile::Entry& entry, std::uint32_t pack);
    BlobID idOf(std::uint32_t number) const;
    Location locationOf(std::uint32_t number) const;

    std::vector<std::vector<Record>> blocks_;
    RecordSlots slots_;
    // Only packs that hold at least one recorded location.
    std::vector<PackID> packIDs_;
    RecordSlots packSlots_;
};

class RepositoryIndex::Locations {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::pair<BlobID, Location>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        Iterator() = default;
        value_type operator*() const {
            const Location location = index_->locationOf(number_);
            return {location.entry.id, location};
        }
        Iterator& operator++() {
            ++number_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++number_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.number_ == b.number_;
        }

    private:
        friend class Locations;
        Iterator(const RepositoryIndex* index, std::uint32_t number)
            : index_(index), number_(number) {}
        const RepositoryIndex* index_ = nullptr;
        std::uint32_t number_ = 0;
    };

    Iterator begin() const { return {index_, 0}; }
    Iterator end() const { return {index_, static_cast<std::uint32_t>(index_->blobCount())}; }
    std::size_t size() const { return static_cast<std::size_t>(index_->blobCount()); }

private:
    friend class RepositoryIndex;
    explicit Locations(const RepositoryIndex& index) : index_(&index) {}
    const RepositoryIndex* index_;
};

inline RepositoryIndex::Locations RepositoryIndex::locations() const {
    return Locations(*this);
}

}  // namespace tandrel

template <>
struct std::hash<tandrel::RepositoryIndex::Location> {
    std::size_t operator()(const tandrel::RepositoryIndex::Location& location) const noexcept {
        return std::hash<tandrel::PackID>{}(location.pack) * 31 +
               std::hash<tandrel::PackFile::Entry>{}(location.entry);
    }
};
