/*
 * Runs replication, key mirroring and inspection for an open Repository by handing its parts to
 * ReplicationRun. Each operation takes the mutex first; the two that write to the copy then take
 * the CopyWriting hold and keep it until they return, while inspect takes none.
 */
#include "repository/Repository.hpp"
#include "repository/replicate/CopyWriting.hpp"
#include "repository/replicate/ReplicationRun.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "repository/store/RepositoryState.hpp"

namespace tandrel {
namespace {

// The result refers to the repository, so it must not outlive it. The snapshot list is ignored:
// packsAsStored answers for the whole index.
ReplicationPrimary primaryOf(const Repository& repository) {
    return {repository.destination(), repository.cipher(), repository.appVersion(),
            [&repository](const std::vector<UUID>&) { return repository.state().packsAsStored(); }};
}

}  // namespace

ReplicationReport Replicator::replicate(Repository& from, Destination& to,
                                        const RepositoryKeys& keys, std::stop_token stop) {
    const std::lock_guard lock(mutex_);
    const auto writing = CopyWriting::hold(to, keys.repositoryID());
    const bool hasPassphrase = from.config().kdf.has_value();
    return ReplicationRun::replicate(
        primaryOf(from), to, keys, Date::repositoryNow(),
        [hasPassphrase](Destination& copy, std::string_view version) {
            // The flag was read beforehand and is captured by value, so the writer needs nothing
            // from the primary.
            Repository::writeReadMe(copy, version, hasPassphrase);
        },
        std::move(stop));
}

std::int64_t Replicator::updateKeys(Repository& from, Destination& to) {
    const std::lock_guard lock(mutex_);
    const auto writing = CopyWriting::hold(to, from.keys().repositoryID());
    return ReplicationRun::mirrorKeys(from.destination(), to, from.keys());
}

DestinationStatus Replicator::inspect(Destination& location, Repository& against,
                                      const RepositoryKeys& keys) {
    const std::lock_guard lock(mutex_);
    // Judged against the primary as it stands, not as this object last read it: another
    // computer may have backed up or let backups go since.
    std::vector<UUID> snapshots;
    try {
        snapshots = against.state().storedHead().snapshots;
    } catch (const std::exception&) {
        // When the stored head cannot be read, the snapshots this object already knows stand in,
        // so that failure alone does not end the inspection.
        for (const SnapshotID& id : against.snapshotIDs())
            snapshots.push_back(id.value());
    }
    return ReplicationRun::inspect(
        location, primaryOf(against), snapshots, keys,
        [](const std::exception& error) { return RepositoryPresentation::sentence(error); });
}

}  // namespace tandrel
