#pragma once
// The in-memory map from each blob to the pack and directory entry that hold it,
// built by merging index sections. The first location recorded for a blob wins.

#include "TandrelRepository/format/IndexFile.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tandrel {

class RepositoryIndex {
public:
    struct Location {
        PackID pack;
        PackFile::Entry entry;  // entry.id is the blob's ID
        friend bool operator==(const Location&, const Location&) = default;
    };

    RepositoryIndex() = default;
    explicit RepositoryIndex(const std::vector<IndexFile::Section>& sections) { merge(sections); }

    // Records each entry's location unless its blob is already known.
    void merge(const std::vector<IndexFile::Section>& sections);
    void reserveCapacity(std::size_t locationCount) { locations_.reserve(locationCount); }

    std::optional<Location> location(const BlobID& id) const;
    bool contains(const BlobID& id) const { return locations_.contains(id); }
    std::int64_t blobCount() const { return static_cast<std::int64_t>(locations_.size()); }
    // In no particular order.
    std::vector<BlobID> blobIDs() const;
    std::unordered_set<PackID> packs() const;
    // The blobs placed in one pack, in no particular order; none for a pack not named.
    std::vector<BlobID> blobsIn(const PackID& pack) const;
    // The IDs given that the index does not hold, in the order given, repeats kept.
    std::vector<BlobID> missing(std::span<const BlobID> ids) const;

    const std::unordered_map<BlobID, Location>& locations() const { return locations_; }

private:
    std::unordered_map<BlobID, Location> locations_;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::RepositoryIndex::Location> {
    std::size_t operator()(const tandrel::RepositoryIndex::Location& location) const noexcept {
        return std::hash<tandrel::PackID>{}(location.pack) * 31 +
               std::hash<tandrel::PackFile::Entry>{}(location.entry);
    }
};
