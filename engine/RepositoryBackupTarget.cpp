#include "engine/RepositoryBackupTarget.hpp"

#include "repository/verify/Reachability.hpp"

#include <unordered_set>

namespace tandrel {

BackupRepository::Stored RepositoryBackupTarget::store(std::span<const std::uint8_t> bytes,
                                                       BlobType type) {
    const auto stored = repository_.store(bytes, type);
    return {stored.id, stored.isNew};
}

namespace {

Repository::Placed told(const BackupRepository::Placed& placed) {
    if (!placed) return {};
    return [placed](const std::vector<Repository::Stored>& stored) {
        std::vector<BackupRepository::Stored> answers;
        answers.reserve(stored.size());
        for (const auto& one : stored)
            answers.push_back({one.id, one.isNew});
        placed(answers);
    };
}

}  // namespace

BackupRepository::Named RepositoryBackupTarget::handOver(
    std::shared_ptr<const void> bytes, std::vector<std::span<const std::uint8_t>> chunks,
    BlobType type, const Placed& placed) {
    return repository_.handOver({std::move(bytes), std::move(chunks)}, type, told(placed));
}

void RepositoryBackupTarget::handOverFiles(std::vector<std::vector<HandedBatch>> files,
                                           BlobType type) {
    // The repository refuses a hand-over only once it has stopped storing: then every
    // batch hears the same failure, so one batch for all the files loses nothing.
    std::vector<Repository::HandedBatch> batches;
    for (auto& file : files) {
        for (auto& batch : file) {
            batches.push_back({{std::move(batch.bytes), std::move(batch.chunks)},
                               told(batch.placed),
                               std::move(batch.named)});
        }
    }
    repository_.handOver(std::move(batches), type);
}

namespace {

// The first blob below `rootTree` that the repository's view does not hold; a tree it
// lacks is not read further.
std::optional<BlobID> firstMissingBelow(Repository& repository, const BlobID& rootTree) {
    std::optional<BlobID> missing;
    std::unordered_set<BlobID> seen;
    const auto read = [&](const BlobID& tree) {
        if (!repository.contains(tree)) {
            if (!missing) missing = tree;
            throw Reachability::KnownDamaged();
        }
        return repository.blob(tree);
    };
    Reachability::collectReachable(rootTree, seen, read, [&](const BlobID& blob) {
        if (!missing && !repository.contains(blob)) missing = blob;
    });
    return missing;
}

}  // namespace

SnapshotID RepositoryBackupTarget::commit(
    const BlobID& rootTree, const std::vector<SnapshotSource>& sources, const SnapshotStats& stats,
    const std::set<SnapshotFlag>& flags, const std::string& deviceName,
    const std::vector<std::string>& excludeRules, const std::optional<SnapshotID>& parent, Date now,
    std::span<const UnreadableFiles::Item> unreadable) {
    if (check_) check_();
    for (int attempt = 1;; ++attempt) {
        try {
            return repository_.commit(rootTree, sources, stats, flags, deviceName, excludeRules,
                                      parent, now, unreadable);
        } catch (const Repository::Error& error) {
            if (error.kind() != Repository::Error::Kind::headChanged || attempt == commitAttempts)
                throw;
        }
        repository_.reload();
        // Another writer's head stands over the one this run built on, and what it
        // removed meanwhile is gone from the view read again: the same tree is
        // committed again only when everything it reaches is still there.
        if (const auto missing = firstMissingBelow(repository_, rootTree))
            throw Repository::Error::reachesRemoved(*missing);
    }
}

void RepositoryBackupTarget::addHold(const RetentionHold& hold) {
    if (check_) check_();
    repository_.addHold(hold);
}

}  // namespace tandrel
