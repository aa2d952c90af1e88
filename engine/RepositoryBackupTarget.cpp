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

void RepositoryBackupTarget::addHold(const RetentionHold& hold) {
    repository_.addHold(hold);
}

}  // namespace tandrel
