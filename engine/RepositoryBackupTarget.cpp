#include "engine/RepositoryBackupTarget.hpp"

#include "TandrelRepository/store/ParallelSealing.hpp"

namespace tandrel {

BackupRepository::Stored RepositoryBackupTarget::store(std::span<const std::uint8_t> bytes,
                                                       BlobType type) {
    const auto stored = repository_.store(bytes, type);
    return {stored.id, stored.isNew};
}

std::vector<BlobID> RepositoryBackupTarget::handOver(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes,
    std::vector<std::span<const std::uint8_t>> chunks, BlobType type, const Placed& placed) {
    // Naming a chunk is cheap beside sealing it, so it happens here, and the caller
    // has the identifiers before the repository has sealed anything. A slice's
    // several chunks are named side by side.
    std::vector<BlobID> ids;
    ids.reserve(chunks.size());
    const BlobCipher& cipher = repository_.cipher();
    if (chunks.size() == 1) {
        ids.push_back(cipher.identity(chunks.front()));
    } else {
        ParallelSealing::runInOrder<BlobID>(
            ParallelSealing::namingPool(), ParallelSealing::width(), chunks.size(),
            [&](std::size_t i) { return cipher.identity(chunks[i]); },
            [&](std::size_t, BlobID id) { ids.push_back(id); });
    }
    repository_.handOver({std::move(bytes), std::move(chunks)}, ids, type,
                         [placed](const std::vector<Repository::Stored>& stored) {
                             std::vector<Stored> answers;
                             answers.reserve(stored.size());
                             for (const auto& one : stored)
                                 answers.push_back({one.id, one.isNew});
                             placed(answers);
                         });
    return ids;
}

SnapshotID RepositoryBackupTarget::commit(const BlobID& rootTree,
                                          const std::vector<SnapshotSource>& sources,
                                          const SnapshotStats& stats,
                                          const std::set<SnapshotFlag>& flags,
                                          const std::string& deviceName,
                                          const std::vector<std::string>& excludeRules,
                                          const std::optional<SnapshotID>& parent, Date now) {
    for (int attempt = 1;; ++attempt) {
        try {
            return repository_.commit(rootTree, sources, stats, flags, deviceName, excludeRules,
                                      parent, now);
        } catch (const Repository::Error& error) {
            if (error.kind() != Repository::Error::Kind::headChanged || attempt == commitAttempts)
                throw;
        }
        repository_.reload();
    }
}

void RepositoryBackupTarget::addHold(const RetentionHold& hold) {
    repository_.addHold(hold);
}

}  // namespace tandrel
