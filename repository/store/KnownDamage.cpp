/*
 * Remembers damage in two forms: single blobs under the packs holding their bad copies, and whole
 * packs that are lost. A lookup consults both, while listing and forgetting single blobs touch
 * only the first form. No blob is left with an empty set of packs, which empty() and equality rely
 * on.
 */
#include "repository/store/KnownDamage.hpp"

namespace tandrel {

bool KnownDamage::isDamaged(const BlobID& blob, const PackID& pack) const {
    if (lostPacks_.contains(pack)) return true;
    const auto found = byBlob_.find(blob);
    return found != byBlob_.end() && found->second.contains(pack);
}

bool KnownDamage::add(const std::vector<DamagedBlob>& blobs) {
    bool learnt = false;
    // The insert stands before the "or", since the other way round it would be skipped once
    // something new was learnt.
    for (const DamagedBlob& damaged : blobs)
        learnt = byBlob_[damaged.blob].insert(damaged.pack).second || learnt;
    return learnt;
}

void KnownDamage::addLostPacks(const std::unordered_set<PackID>& packs) {
    lostPacks_.insert(packs.begin(), packs.end());
}

void KnownDamage::forgetPacks(const std::unordered_set<PackID>& packs) {
    std::erase_if(lostPacks_, [&](const PackID& pack) { return packs.contains(pack); });
    for (auto it = byBlob_.begin(); it != byBlob_.end();) {
        std::erase_if(it->second, [&](const PackID& pack) { return packs.contains(pack); });
        // The iterator moves on from what erase returns, as the erased one is no longer valid.
        it = it->second.empty() ? byBlob_.erase(it) : std::next(it);
    }
}

bool KnownDamage::forget(const std::vector<DamagedBlob>& blobs) {
    bool forgot = false;
    for (const DamagedBlob& damaged : blobs) {
        const auto found = byBlob_.find(damaged.blob);
        if (found == byBlob_.end()) continue;
        // Erasing comes first here too, so every pair is removed.
        forgot = found->second.erase(damaged.pack) > 0 || forgot;
        if (found->second.empty()) byBlob_.erase(found);
    }
    return forgot;
}

std::vector<DamagedBlob> KnownDamage::blobs() const {
    std::vector<DamagedBlob> all;
    for (const auto& [blob, packs] : byBlob_) {
        for (const PackID& pack : packs)
            all.push_back({pack, blob});
    }
    return all;
}

}  // namespace tandrel
