#pragma once
// The blobs found damaged where they lie, each with the pack that holds the bad copy.
// A blob stored again in another pack is sound there: damage belongs to a blob at a
// place, never to the blob's ID alone. Damage is rare, so a small map does.

#include "core/model/Identifiers.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tandrel {

struct DamagedBlob {
    PackID pack;
    BlobID blob;
    friend bool operator==(const DamagedBlob&, const DamagedBlob&) = default;
};

class KnownDamage {
public:
    KnownDamage() = default;
    explicit KnownDamage(const std::vector<DamagedBlob>& blobs) { add(blobs); }

    // Whether the copy of `blob` in `pack` is known damaged.
    bool isDamaged(const BlobID& blob, const PackID& pack) const;
    bool empty() const { return byBlob_.empty() && lostPacks_.empty(); }
    // Whether anything new was learnt.
    bool add(const std::vector<DamagedBlob>& blobs);
    // Every blob of these packs counts as damaged: packs gone from the location. Kept
    // as packs, so a history whose packs are all gone costs what its packs cost, and
    // never among blobs(), so no record names them.
    void addLostPacks(const std::unordered_set<PackID>& packs);
    // Forgets every damage in the packs, as when a check finds them sound again.
    void forgetPacks(const std::unordered_set<PackID>& packs);
    // Forgets the damage of these blobs at these places alone: their bytes opened.
    // Whether anything was forgotten.
    bool forget(const std::vector<DamagedBlob>& blobs);
    // In no particular order.
    std::vector<DamagedBlob> blobs() const;

    friend bool operator==(const KnownDamage&, const KnownDamage&) = default;

private:
    std::unordered_map<BlobID, std::unordered_set<PackID>> byBlob_;
    std::unordered_set<PackID> lostPacks_;
};

}  // namespace tandrel
