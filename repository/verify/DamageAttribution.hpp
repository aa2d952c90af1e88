#pragma once
// Turns damaged packs into what the user lost: the snapshots with something in each
// pack, the files whose content lies there (a count and the first examples) and the
// folders whose own listing is gone. It only reads.

#include "repository/verify/Verification.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tandrel::DamageAttribution {

// The fields of a tree entry that attribution looks at.
struct TreeEntry {
    std::vector<std::uint8_t> name;
    std::vector<BlobID> contentBlobs;
    std::optional<BlobID> childTree;
};

// What attribution reads of a repository.
class Source {
public:
    virtual ~Source() = default;
    // The head's snapshots, oldest first.
    virtual std::vector<SnapshotID> snapshotIDs() = 0;
    // The snapshot's root tree; nothing when its record does not read or open, or
    // names no valid root.
    virtual std::optional<BlobID> rootTree(const SnapshotID& snapshot) = 0;
    // The pack the index places a blob in.
    virtual std::optional<PackID> packOf(const BlobID& blob) = 0;
    // Every blob the index places in a pack.
    virtual std::vector<BlobID> blobsIn(const PackID& pack) = 0;
    // A tree's entries in stored order; throws when the tree does not read or decode.
    virtual std::vector<TreeEntry> tree(const BlobID& tree) = 0;
};

// The damages in the same order with their attribution filled in. Every tree of every
// head snapshot is walked, unless no blob is lost at all; unreadable snapshots are
// passed over and an unreadable tree becomes an unreachable folder of its pack.
std::vector<Verification::Damage> attribute(std::vector<Verification::Damage> damages,
                                            Source& source);

}  // namespace tandrel::DamageAttribution
