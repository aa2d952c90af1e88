/*
 * Keeps blobs under the SHA-256 of their bytes and snapshots as records under random identifiers,
 * with one recursive mutex around both. A batch passes from handOver through storeChunks to store,
 * whose answers travel back as the identifiers in a future that is already filled. The hooks run
 * ahead of the change they precede, so a test that throws from one leaves that change undone.
 */
#include "engine/tests/InMemoryRepository.hpp"

#include "platform/crypto/SHA256.hpp"

#include <stdexcept>

namespace tandrel::testing {

BlobID InMemoryRepository::idOf(std::span<const std::uint8_t> bytes) {
    return BlobID(SHA256::hash(bytes));
}

SnapshotRecord InMemoryRepository::snapshot(const SnapshotID& id) {
    std::lock_guard lock(mutex_);
    const auto found = records.find(id);
    if (found == records.end()) throw std::runtime_error("no such snapshot");
    return found->second;
}

std::vector<std::uint8_t> InMemoryRepository::blob(const BlobID& id) {
    std::lock_guard lock(mutex_);
    const auto found = blobs.find(id);
    if (found == blobs.end()) throw std::runtime_error("no such blob");
    return found->second.second;
}

BackupRepository::Stored InMemoryRepository::store(std::span<const std::uint8_t> bytes,
                                                   BlobType type) {
    std::lock_guard lock(mutex_);
    // The first store of some bytes wins: emplace leaves an existing entry alone, so storing them
    // again, even under another type, keeps the first type and answers false for new.
    const BlobID id = idOf(bytes);
    const bool isNew =
        blobs.emplace(id, std::pair(type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
            .second;
    return {id, isNew};
}

std::vector<BackupRepository::Stored> InMemoryRepository::storeChunks(
    const std::vector<std::vector<std::uint8_t>>& chunks, BlobType type) {
    // Runs before the lock is taken, so a hook that waits does not block other threads, and one
    // that throws leaves the batch uncounted and unstored.
    if (beforeStoringChunks) beforeStoringChunks();
    // Held across the whole batch, so batches do not interleave in storedChunks. store locks again
    // on this thread, which needs the recursive mutex.
    std::lock_guard lock(mutex_);
    ++storeChunksCalls;
    std::vector<Stored> answers;
    for (const auto& chunk : chunks) {
        storedChunks.push_back(chunk);
        answers.push_back(store(chunk, type));
    }
    return answers;
}

BackupRepository::Named InMemoryRepository::handOver(
    std::shared_ptr<const void>, std::vector<std::span<const std::uint8_t>> chunks, BlobType type,
    const Placed& placed) {
    std::vector<std::vector<std::uint8_t>> copies;
    copies.reserve(chunks.size());
    for (const auto chunk : chunks)
        copies.emplace_back(chunk.begin(), chunk.end());
    const std::vector<Stored> answers = storeChunks(copies, type);
    std::vector<BlobID> ids;
    ids.reserve(answers.size());
    for (const Stored& answer : answers)
        ids.push_back(answer.id);
    // Called with the lock released and the blobs already stored. If storeChunks throws, this is
    // skipped and the exception leaves handOver itself, not the future.
    placed(answers);
    std::promise<std::vector<BlobID>> named;
    named.set_value(std::move(ids));
    return named.get_future().share();
}

void InMemoryRepository::addHold(const RetentionHold& hold) {
    std::lock_guard lock(mutex_);
    // Runs with the lock held; the recursive mutex lets the hook call back into the repository
    // from this thread.
    if (beforeAddingHold) beforeAddingHold();
    holds.push_back(hold);
}

SnapshotID InMemoryRepository::commit(
    const BlobID& rootTree, const std::vector<SnapshotSource>& sources, const SnapshotStats& stats,
    const std::set<SnapshotFlag>& flags, const std::string& deviceName,
    const std::vector<std::string>& excludeRules, const std::optional<SnapshotID>& parent, Date now,
    std::span<const UnreadableFiles::Item> unreadable) {
    std::lock_guard lock(mutex_);
    if (beforeCommitting) beforeCommitting();
    const SnapshotID id(UUID::random());
    // The count rises before use, so the first commit is numbered 1; a throwing hook above uses up
    // no number.
    const SnapshotRecord record =
        SnapshotRecord::committed(id, {++commits, device, deviceName, platform, version}, rootTree,
                                  sources, stats, flags, excludeRules, parent, now, unreadable);
    records.emplace(id, record);
    // The records are unordered; this list is what keeps the order of commits.
    snapshotIDs_.push_back(id);
    return id;
}

}  // namespace tandrel::testing
