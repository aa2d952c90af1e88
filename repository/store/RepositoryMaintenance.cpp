#include "repository/store/RepositoryState.hpp"

#include "repository/RepositoryDamage.hpp"
#include "repository/prune/IndexRewrite.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/prune/RetentionSetting.hpp"
#include "repository/store/DamageStore.hpp"
#include "repository/store/HoldStore.hpp"
#include "repository/store/IndexFiles.hpp"
#include "repository/verify/IndexRebuild.hpp"
#include "repository/verify/RepositoryScan.hpp"

#include <algorithm>

namespace tandrel {

using Reachability::readerOver;

std::optional<RetentionPolicy> Repository::retentionPolicy() const noexcept {
    return RetentionSetting::read(*state_->destination_, state_->cipher_);
}

void Repository::setRetentionPolicy(const RetentionPolicy& policy) {
    RetentionSetting::write(policy, *state_->destination_, state_->cipher_);
}

Verification::Report RepositoryDamage::verify(Repository& repository,
                                              const Verification::Depth& depth, Date now) {
    return repository.state().verify(depth, now);
}

Verification::Report Repository::State::verify(const Verification::Depth& depth, Date now) {
    // Taken once: packs sealed while this runs are not part of it.
    std::vector<SnapshotID> snapshots;
    RepositoryIndex index;
    std::unordered_set<PackID> awaiting;
    KnownDamage damage;
    {
        std::lock_guard lock(mutex_);
        // The packs as the index files name them now: a view another writer changed since
        // would call packs it removed missing, and packs indexed here from their own
        // contents named by no index file when a file names them.
        rebuildView();
        for (const UUID& id : head_.snapshots)
            snapshots.emplace_back(id);
        index = index_;
        awaiting = recoveredPacks_;
        damage = damage_;
    }
    RepositoryScan scan(*destination_, cipher_, index, snapshots,
                        readerOver(*destination_, cipher_, index), std::move(awaiting),
                        std::move(damage));
    Verification::Report report = Verification::verify(depth, now, scan);
    std::vector<DamagedBlob> found;
    for (const Verification::Damage& damage : report.damaged) {
        for (const BlobID& blob : damage.damagedBlobs.value_or(std::vector<BlobID>{}))
            found.push_back({damage.pack, blob});
    }
    report.damageNotKept =
        learnDamage(found, {report.intactPacks.begin(), report.intactPacks.end()});
    return report;
}

std::unordered_set<PackID> RepositoryDamage::lostPacks(const Repository& repository) {
    return repository.state().lostPacks();
}

std::unordered_set<PackID> Repository::State::lostPacks() const {
    std::lock_guard lock(mutex_);
    return lostPacks_;
}

std::optional<std::string> Repository::State::learnDamage(const std::vector<DamagedBlob>& found,
                                                          const std::unordered_set<PackID>& sound) {
    KnownDamage now;
    bool forgot = false;
    {
        std::lock_guard lock(mutex_);
        const KnownDamage before = damage_;
        damage_.forgetPacks(sound);
        forgot = !(damage_ == before);
        if (!damage_.add(found) && !forgot) return std::nullopt;
        now = damage_;
    }
    try {
        DamageStore store(*destination_, keys_, cipher_);
        if (!forgot) {
            store.add(found, Date::repositoryNow());
            return std::nullopt;
        }
        // Mended packs leave the records: one record of what is still damaged replaces
        // every record read, which a finding another device adds meanwhile is not.
        DamageStore::Loaded stored = store.load();
        stored.damage.forgetPacks(sound);
        stored.damage.add(now.blobs());
        store.fold(stored.damage, stored.files, Date::repositoryNow(), stored.keptHere);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const DamageStore::NotKept& notKept) {
        // This object still knows; the next start will not, and the person must hear it.
        return notKept.what();
    } catch (const std::exception&) {
        // The records could not be listed (a server that cannot answer now): this object
        // still knows, and the next check finds the damage again.
    }
    return std::nullopt;
}

bool Repository::State::indexesSound(const BlobID& id) const {
    const std::optional<RepositoryIndex::Location> location = index_.location(id);
    return location && !damage_.isDamaged(id, location->pack);
}

std::unordered_set<PackID> Repository::State::packsAsStored() const {
    // Read from the files, never from this object's view: another writer's sweep may
    // have moved blobs into packs this object never saw without changing the head.
    std::unordered_set<PackID> packs =
        IndexFiles::asTheyStand(*destination_, cipher_).index.packs();
    std::lock_guard lock(mutex_);
    for (const PackID& pack : recoveredPacks_)
        packs.insert(pack);
    return packs;
}

std::unordered_set<PackID> Repository::State::indexedPacks() const {
    std::lock_guard lock(mutex_);
    return index_.packs();
}

std::vector<PackID> RepositoryDamage::indexUnindexedPacks(Repository& repository,
                                                          std::string_view deviceName, Date now) {
    return repository.state().indexUnindexedPacks(deviceName, now);
}

std::vector<PackID> Repository::State::indexUnindexedPacks(std::string_view deviceName, Date now) {
    std::lock_guard lock(mutex_);
    std::vector<PackID> listed;
    underClaim(deviceName, now, [&] {
        // Packs another writer indexed since are no longer unindexed.
        rebuildView();
        awaitIndexFile(
            rebuildIndexSections(*destination_, cipher_, index_.packs(), UnreadablePack::leaveOut));
        listed.assign(recoveredPacks_.begin(), recoveredPacks_.end());
        flushPendingIndex();
        // Only what this index file named leaves the set; a section that joined
        // meanwhile waits for the next one.
        std::erase_if(listed,
                      [this](const PackID& pack) { return recoveredPacks_.contains(pack); });
    });
    return listed;
}

void Repository::State::underClaim(std::string_view deviceName, Date now,
                                   const std::function<void()>& work) {
    const bool heldBefore = writerLock_.holds();
    const RepositoryLock::Verdict verdict = writerLock_.claim(deviceName, now);
    if (!verdict.mayWrite()) throw WritingRefused(verdict);
    // A claim this object held already (a backup of it) stays with its holder.
    struct GiveBack {
        WriterLock* lock;
        ~GiveBack() {
            if (lock) lock->release();
        }
    } giveBack{heldBefore ? nullptr : &writerLock_};
    work();
}

void Repository::State::pruning(bool changing, std::string_view deviceName,
                                const std::function<void(Pruner::Store&)>& work) {
    const auto holds = [this] {
        HoldStore::Loaded loaded = HoldStore(*destination_, keys_, cipher_).holds();
        Pruner::Store::Holds found;
        for (RetentionHold& hold : loaded.holds) {
            if (hold.isActive()) found.active.push_back(std::move(hold));
        }
        found.unreadable = loaded.unreadable;
        return found;
    };
    // The bytes decide, never a record alone: a blob recorded damaged is read all the
    // same, and one that opens is used and its record folded away afterwards.
    std::vector<DamagedBlob> opened;
    const auto trying = [this, &opened](const RepositoryIndex& index, const KnownDamage& damage) {
        return [&index, &damage, &opened,
                read = readerOver(*destination_, cipher_, index)](const BlobID& id) {
            std::vector<std::uint8_t> plaintext = read(id);
            const auto location = index.location(id);
            if (location && damage.isDamaged(id, location->pack))
                opened.push_back({location->pack, id});
            return plaintext;
        };
    };
    std::unordered_set<PackID> removed;
    if (!changing) {
        std::unique_lock lock(mutex_);
        HeadRecord head = head_;
        RepositoryIndex index = index_;
        const KnownDamage damage = damage_;
        lock.unlock();
        RepositoryPruneStore store({*destination_,
                                    cipher_,
                                    deviceID_,
                                    head,
                                    index,
                                    trying(index, damage),
                                    holds,
                                    {},
                                    {},
                                    {},
                                    {},
                                    &damage,
                                    {},
                                    {},
                                    {}});
        work(store);
    } else {
        // The damage of packs removed is folded away, also when the sweep stops later.
        try {
            std::lock_guard lock(mutex_);
            Date lastRenewal = Date::repositoryNow();
            RepositoryPruneStore store(
                {*destination_, cipher_, deviceID_, head_, index_, trying(index_, damage_), holds,
                 [this, deviceName, &lastRenewal](Date now) {
                     lastRenewal = now;
                     return writerLock_.claim(deviceName, now);
                 },
                 [this] { writerLock_.release(); },
                 [this, deviceName, &lastRenewal] {
                     stillClaimed();
                     const Date now = Date::repositoryNow();
                     if (now.timeIntervalSince(lastRenewal) < RepositoryLock::heartbeatEvery)
                         return;
                     const RepositoryLock::Verdict renewed = writerLock_.renew(deviceName, now);
                     if (!renewed.mayWrite()) throw WritingRefused(renewed);
                     lastRenewal = now;
                 },
                 [this] {
                     // The rewritten index file holds everything indexed.
                     unflushedSections_.clear();
                     unflushedEntryCount_ = 0;
                     recoveredPacks_.clear();
                 },
                 &damage_,
                 [this](const std::vector<SealedCopy>& copies) { return storeAgain(copies); },
                 [&removed](const PackID& pack) { removed.insert(pack); },
                 [this] { rebuildView(); }, [this] { confirmClaim(); },
                 [this] { confirmBeforeRemoving(); }});
            work(store);
        } catch (...) {
            forgetRemovedPacks(removed);
            throw;
        }
    }
    forgetOpened(opened);
    forgetRemovedPacks(removed);
}

void Repository::State::forgetOpened(const std::vector<DamagedBlob>& opened) {
    if (opened.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (!damage_.forget(opened)) return;
    }
    try {
        DamageStore store(*destination_, keys_, cipher_);
        DamageStore::Loaded stored = store.load();
        if (!stored.damage.forget(opened)) return;
        store.fold(stored.damage, stored.files, Date::repositoryNow(), stored.keptHere);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The records stay as they were; the next reading of the blobs tries them again.
    }
}

}  // namespace tandrel
