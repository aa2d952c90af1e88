#pragma once
// A backup run's view of an open repository.

#include "engine/BackupRepository.hpp"
#include "repository/Repository.hpp"

#include <functional>
#include <unordered_set>

namespace tandrel {

class RepositoryBackupTarget final : public BackupRepository {
public:
    // One target serves one run: what an earlier run lost failed that run only.
    explicit RepositoryBackupTarget(Repository& repository) : repository_(repository) {
        repository_.beginRun();
    }

    std::vector<SnapshotID> snapshotIDs() override { return repository_.snapshotIDs(); }
    SnapshotRecord snapshot(const SnapshotID& id) override { return repository_.snapshot(id); }
    std::string appVersion() override { return repository_.appVersion(); }
    std::optional<DeviceID> writer() override { return repository_.deviceID(); }
    bool madeElsewhere(const SnapshotID& id) override { return madeElsewhere_.contains(id); }
    std::vector<std::uint8_t> blob(const BlobID& id) override { return repository_.blob(id); }
    void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) override {
        repository_.blobs(ids, receive);
    }
    bool contains(const BlobID& id) override { return repository_.contains(id); }
    Stored store(std::span<const std::uint8_t> bytes, BlobType type) override;
    Named handOver(std::shared_ptr<const void> bytes,
                   std::vector<std::span<const std::uint8_t>> chunks, BlobType type,
                   const Placed& placed) override;
    // One hand-over for them all: the repository stores them as one batch.
    void handOverFiles(std::vector<std::vector<HandedBatch>> files, BlobType type) override;
    // The packs still being written are settled by the commit, beside its last pack.
    void finishHandOvers() override { repository_.waitForPlacing(); }
    void addHold(const RetentionHold& hold) override;
    SnapshotID commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                      const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                      const std::string& deviceName, const std::vector<std::string>& excludeRules,
                      const std::optional<SnapshotID>& parent, Date now,
                      std::span<const UnreadableFiles::Item> unreadable) override;
    // Commits refused because another writer committed meanwhile are made again after
    // a reload, this many times in all.
    static constexpr int commitAttempts = 4;

    // Made before anything of the run becomes visible to readers (a hold, the commit):
    // what it throws refuses that, so a run whose source was lost under it commits
    // nothing. What was stored before stays for the next run to use.
    void checkBeforeShowing(std::function<void()> check) { check_ = std::move(check); }

    // The snapshots that records already read for this repository's computer named as
    // another computer's (a summary of the backup): a record never changes, so what it
    // said holds however long ago it was read, and a snapshot not named here is read as
    // ever. The parent a run picks is always one whose record it read.
    void knowMadeElsewhere(std::unordered_set<SnapshotID> ids) { madeElsewhere_ = std::move(ids); }

private:
    Repository& repository_;
    std::function<void()> check_;
    std::unordered_set<SnapshotID> madeElsewhere_;
};

}  // namespace tandrel
