/*
 * Fills and queries one hash map from blob ID to location. merge() adds entries; the other methods
 * look up single IDs or walk the whole map and return copies, so what they return stays valid
 * after a later merge.
 */
#include "TandrelRepository/store/RepositoryIndex.hpp"

namespace tandrel {

void RepositoryIndex::merge(const std::vector<IndexFile::Section>& sections) {
    for (const IndexFile::Section& section : sections) {
        // When sections for packs A and then B both name a blob, it stays in A: blobsIn(B) omits
        // it, and packs() lists B only if some other blob is placed there.
        for (const PackFile::Entry& entry : section.entries)
            locations_.try_emplace(entry.id, Location{section.pack, entry});
    }
}

std::optional<RepositoryIndex::Location> RepositoryIndex::location(const BlobID& id) const {
    const auto found = locations_.find(id);
    if (found == locations_.end()) return std::nullopt;
    return found->second;
}

std::vector<BlobID> RepositoryIndex::blobIDs() const {
    std::vector<BlobID> ids;
    ids.reserve(locations_.size());
    for (const auto& [id, location] : locations_)
        ids.push_back(id);
    return ids;
}

std::vector<BlobID> RepositoryIndex::blobsIn(const PackID& pack) const {
    std::vector<BlobID> ids;
    for (const auto& [id, location] : locations_) {
        if (location.pack == pack) ids.push_back(id);
    }
    return ids;
}

std::unordered_set<PackID> RepositoryIndex::packs() const {
    std::unordered_set<PackID> packs;
    for (const auto& [id, location] : locations_)
        packs.insert(location.pack);
    return packs;
}

std::vector<BlobID> RepositoryIndex::missing(std::span<const BlobID> ids) const {
    std::vector<BlobID> result;
    for (const BlobID& id : ids) {
        if (!contains(id)) result.push_back(id);
    }
    return result;
}

}  // namespace tandrel
