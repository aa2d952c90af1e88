#pragma once
// Turns damaged packs into what the user lost: the snapshots with something in each
// pack, the files whose content lies there (a count and the first examples) and the
// folders whose own listing is gone, with the files below them counted. It only reads.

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
    // Whether the backup counted it among the snapshot's files: not a folder, and not a
    // placeholder for something it could not read.
    bool countsAsFile = true;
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
    // How many files the snapshot's record says the backup put in it; nothing when
    // the record does not say. Asked only after rootTree of the same snapshot.
    virtual std::optional<std::uint64_t> recordedFiles(const SnapshotID&) { return std::nullopt; }
    // The pack the index places a blob in.
    virtual std::optional<PackID> packOf(const BlobID& blob) = 0;
    // Every blob the index places in a pack.
    virtual std::vector<BlobID> blobsIn(const PackID& pack) = 0;
    // A tree's entries in stored order; throws when the tree does not read or decode.
    virtual std::vector<TreeEntry> tree(const BlobID& tree) = 0;
};

// The damages in the same order with their attribution filled in. Every tree of every
// head snapshot is walked, unless no blob is lost at all; unreadable snapshots are
// passed over and an unreadable tree becomes an unreachable folder of its pack. The
// files below lost listings are no longer named anywhere, so they are counted from
// the snapshot's record: what it says the backup stored, less the files still listed.
// They count for the pack of the snapshot's first lost listing, and only when every
// lost listing of that snapshot lies in a damaged pack (else no pack can be told).
// A storage failure (a server failing now) is thrown, never taken for a lost folder.
std::vector<Verification::Damage> attribute(std::vector<Verification::Damage> damages,
                                            Source& source);

}  // namespace tandrel::DamageAttribution
