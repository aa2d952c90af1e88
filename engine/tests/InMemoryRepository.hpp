#pragma once
// A repository kept in memory for the engine's tests: blobs by content hash,
// committed snapshots as records, holds in a list, and counts of what was asked.

#include "engine/BackupRepository.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace tandrel::testing {

// A run hands chunks over from its reading threads while it stores trees on its own:
// every call takes one lock, so a test sees the calls one after another.
class InMemoryRepository : public BackupRepository {
public:
    std::vector<SnapshotID> snapshotIDs() override {
        std::lock_guard lock(mutex_);
        return snapshotIDs_;
    }
    SnapshotRecord snapshot(const SnapshotID& id) override;
    std::string appVersion() override { return version; }
    std::optional<DeviceID> writer() override { return device; }
    std::vector<std::uint8_t> blob(const BlobID& id) override;
    bool contains(const BlobID& id) override {
        std::lock_guard lock(mutex_);
        return blobs.contains(id);
    }
    Stored store(std::span<const std::uint8_t> bytes, BlobType type) override;
    // Stores the batch before it returns, as one storeChunks call.
    Named handOver(std::shared_ptr<const void> bytes,
                   std::vector<std::span<const std::uint8_t>> chunks, BlobType type,
                   const Placed& placed) override;
    void finishHandOvers() override {}
    std::vector<Stored> storeChunks(const std::vector<std::vector<std::uint8_t>>& chunks,
                                    BlobType type);
    void addHold(const RetentionHold& hold) override;
    SnapshotID commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                      const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                      const std::string& deviceName, const std::vector<std::string>& excludeRules,
                      const std::optional<SnapshotID>& parent, Date now,
                      std::span<const UnreadableFiles::Item> unreadable) override;

    // The blob ID a fake repository gives these bytes.
    static BlobID idOf(std::span<const std::uint8_t> bytes);

    std::string version = "1.0";
    // The writer each committed record names.
    DeviceID device{DeviceID::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    std::string platform = "Linux test";
    std::unordered_map<SnapshotID, SnapshotRecord> records;
    std::unordered_map<BlobID, std::pair<BlobType, std::vector<std::uint8_t>>> blobs;
    std::vector<RetentionHold> holds;
    std::vector<std::vector<std::uint8_t>> storedChunks;  // every chunk handed over, in order
    std::size_t storeChunksCalls = 0;
    std::size_t commits = 0;
    // Called before each storeChunks; may throw to fail or cancel the call.
    std::function<void()> beforeStoringChunks;
    // Called before each hold is placed and before each commit.
    std::function<void()> beforeAddingHold;
    std::function<void()> beforeCommitting;

private:
    std::recursive_mutex mutex_;
    std::vector<SnapshotID> snapshotIDs_;
};

}  // namespace tandrel::testing
