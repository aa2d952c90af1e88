#include "engine/RepositoryBackupTarget.hpp"

namespace tandrel {

BackupRepository::Stored RepositoryBackupTarget::store(std::span<const std::uint8_t> bytes,
                                                       BlobType type) {
    const auto stored = repository_.store(bytes, type);
    return {stored.id, stored.isNew};
}

std::vector<BackupRepository::Stored> RepositoryBackupTarget::storeChunks(
    const std::vector<std::vector<std::uint8_t>>& chunks, BlobType type) {
    std::vector<std::span<const std::uint8_t>> views(chunks.begin(), chunks.end());
    std::vector<Stored> answers;
    answers.reserve(chunks.size());
    for (const auto& stored : repository_.storeChunks(views, type))
        answers.push_back({stored.id, stored.isNew});
    return answers;
}

std::vector<BlobID> RepositoryBackupTarget::handOver(std::vector<std::vector<std::uint8_t>> chunks,
                                                     BlobType type, const Placed& placed) {
    // Naming a chunk is cheap beside sealing it, so it happens here, and the caller
    // has the identifiers before the repository has sealed anything.
    std::vector<BlobID> ids;
    ids.reserve(chunks.size());
    for (const auto& chunk : chunks)
        ids.push_back(repository_.cipher().identity(chunk));
    repository_.handOver(std::move(chunks), ids, type,
                         [placed](const std::vector<Repository::Stored>& stored) {
                             std::vector<Stored> answers;
                             answers.reserve(stored.size());
                             for (const auto& one : stored)
                                 answers.push_back({one.id, one.isNew});
                             placed(answers);
                         });
    return ids;
}

void RepositoryBackupTarget::addHold(const RetentionHold& hold) {
    repository_.addHold(hold);
}

}  // namespace tandrel
