#include "repository/store/RepositoryState.hpp"

#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/store/DamageStore.hpp"

namespace tandrel {

std::int64_t Repository::State::storeAgain(const std::vector<SealedCopy>& copies) {
    // What a backup left open goes first, so that only the copies count as written here.
    sealOpenPack();
    std::unordered_set<PackID> before;
    for (const auto& [pack, bytes] : unconfirmedPacks_)
        before.insert(pack);
    // A blob in a pack written or found here that the next index file names is stored
    // already, as after a sweep cut short before that file was written.
    std::unordered_set<BlobID> waiting;
    for (const IndexFile::Section& section : unflushedSections_) {
        for (const PackFile::Entry& entry : section.entries)
            waiting.insert(entry.id);
    }
    for (const SealedCopy& copy : copies) {
        if (waiting.contains(copy.id)) continue;
        // The index places each in the damaged pack still: added all the same.
        openPack().addSealed(copy.id, copy.type, copy.sealed);
        if (openPack_->isFull()) sealOpenPack();
    }
    sealOpenPack();
    std::int64_t written = 0;
    for (const auto& [pack, bytes] : unconfirmedPacks_) {
        if (!before.contains(pack)) written += bytes;
    }
    // Throws, and names none of them, when a listing does not show a new pack as written.
    flushPendingIndex();
    return written;
}

void Repository::State::forgetRemovedPacks(const std::unordered_set<PackID>& removed) {
    if (removed.empty()) return;
    {
        std::lock_guard lock(mutex_);
        const KnownDamage before = damage_;
        damage_.forgetPacks(removed);
        if (damage_ == before) return;
    }
    try {
        DamageStore store(*destination_, keys_, cipher_);
        DamageStore::Loaded stored = store.load();
        const KnownDamage before = stored.damage;
        stored.damage.forgetPacks(removed);
        if (stored.damage == before) return;
        store.fold(stored.damage, stored.files, Date::repositoryNow(), stored.keptHere);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The records stay; a record naming a pack that is gone costs no file, and the
        // next removal of a pack tries the fold again.
    }
}

}  // namespace tandrel
