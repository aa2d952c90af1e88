#include "repository/store/KnownDamage.hpp"

namespace tandrel {

bool KnownDamage::isDamaged(const BlobID& blob, const PackID& pack) const {
    const auto found = byBlob_.find(blob);
    return found != byBlob_.end() && found->second.contains(pack);
}

bool KnownDamage::add(const std::vector<DamagedBlob>& blobs) {
    bool learnt = false;
    for (const DamagedBlob& damaged : blobs)
        learnt = byBlob_[damaged.blob].insert(damaged.pack).second || learnt;
    return learnt;
}

void KnownDamage::forgetPacks(const std::unordered_set<PackID>& packs) {
    for (auto it = byBlob_.begin(); it != byBlob_.end();) {
        std::erase_if(it->second, [&](const PackID& pack) { return packs.contains(pack); });
        it = it->second.empty() ? byBlob_.erase(it) : std::next(it);
    }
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
