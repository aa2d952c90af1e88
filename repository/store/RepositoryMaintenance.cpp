#include "repository/store/RepositoryState.hpp"

#include "repository/prune/IndexRewrite.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/prune/RetentionSetting.hpp"
#include "repository/store/HoldStore.hpp"
#include "repository/verify/IndexRebuild.hpp"
#include "repository/verify/RepositoryScan.hpp"

#include <algorithm>

namespace tandrel {

using Reachability::readerOver;

std::optional<RetentionPolicy> Repository::State::retentionPolicy() const noexcept {
    return RetentionSetting::read(*destination_, cipher_);
}

void Repository::State::setRetentionPolicy(const RetentionPolicy& policy) {
    RetentionSetting::write(policy, *destination_, cipher_);
}

Verification::Report Repository::State::verify(const Verification::Depth& depth, Date now) {
    // Taken once: packs sealed while this runs are not part of it.
    const std::vector<SnapshotID> snapshots = snapshotIDs();
    RepositoryIndex index;
    std::unordered_set<PackID> awaiting;
    {
        std::lock_guard lock(mutex_);
        index = index_;
        awaiting = recoveredPacks_;
    }
    RepositoryScan scan(*destination_, cipher_, index, snapshots,
                        readerOver(*destination_, cipher_, index), std::move(awaiting));
    return Verification::verify(depth, now, scan);
}

std::unordered_set<PackID> Repository::State::packsFor(const std::vector<UUID>& snapshots) const {
    std::unordered_set<PackID> packs;
    bool knowsEvery = true;
    {
        std::lock_guard lock(mutex_);
        packs = index_.packs();
        const std::unordered_set<UUID> known(head_.snapshots.begin(), head_.snapshots.end());
        for (const UUID& snapshot : snapshots)
            knowsEvery = knowsEvery && known.contains(snapshot);
    }
    if (!knowsEvery) packs.merge(readIndexFiles(*destination_, cipher_).packs());
    return packs;
}

std::vector<PackID> Repository::State::indexUnindexedPacks(std::string_view deviceName, Date now) {
    std::lock_guard lock(mutex_);
    const RepositoryLock::Verdict verdict = writerLock_.claim(deviceName, now);
    if (!verdict.mayWrite()) throw WritingRefused(verdict);
    // A claim this device held already (a backup of this object) stays with its holder.
    struct GiveBack {
        WriterLock* lock;
        ~GiveBack() {
            if (lock) lock->release();
        }
    } giveBack{verdict.kind() == RepositoryLock::Verdict::Kind::mine ? nullptr : &writerLock_};
    awaitIndexFile(
        rebuildIndexSections(*destination_, cipher_, index_.packs(), UnreadablePack::leaveOut));
    std::vector<PackID> listed(recoveredPacks_.begin(), recoveredPacks_.end());
    flushPendingIndex();
    // Only what this index file named leaves the set; a section that joined meanwhile
    // waits for the next one.
    std::erase_if(listed, [this](const PackID& pack) { return recoveredPacks_.contains(pack); });
    return listed;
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
    if (!changing) {
        HeadRecord head = this->head();
        RepositoryIndex index;
        {
            std::lock_guard lock(mutex_);
            index = index_;
        }
        RepositoryPruneStore store({*destination_,
                                    cipher_,
                                    deviceID_,
                                    head,
                                    index,
                                    readerOver(*destination_, cipher_, index),
                                    holds,
                                    {},
                                    {},
                                    {},
                                    {}});
        work(store);
        return;
    }

    std::lock_guard lock(mutex_);
    Date lastRenewal = Date::repositoryNow();
    RepositoryPruneStore store({*destination_, cipher_, deviceID_, head_, index_,
                                readerOver(*destination_, cipher_, index_), holds,
                                [this, deviceName, &lastRenewal](Date now) {
                                    lastRenewal = now;
                                    return writerLock_.claim(deviceName, now);
                                },
                                [this] { writerLock_.release(); },
                                [this, deviceName, &lastRenewal] {
                                    const Date now = Date::repositoryNow();
                                    if (now.timeIntervalSince(lastRenewal) <
                                        RepositoryLock::heartbeatEvery)
                                        return;
                                    writerLock_.heartbeat(deviceName, now);
                                    lastRenewal = now;
                                },
                                [this] {
                                    // The rewritten index file holds everything indexed.
                                    unflushedSections_.clear();
                                    unflushedEntryCount_ = 0;
                                    recoveredPacks_.clear();
                                }});
    work(store);
}

}  // namespace tandrel
