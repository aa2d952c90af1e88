#pragma once
// Replication and inspection work on the primary's files, not on the open repository
// object: these run them against any primary destination. Replicator calls them with
// what it takes from the Repository.

#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "repository/format/ReplicaStateRecord.hpp"
#include "repository/replicate/DestinationStatus.hpp"
#include "storage/Destination.hpp"

#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tandrel {

// What replication reads of the primary repository.
struct ReplicationPrimary {
    Destination& destination;
    const BlobCipher& cipher;
    std::string appVersion;
    // The packs the primary's index files name as they stand at the call, those holding
    // everything the head listing `snapshots` reaches included. Its packs are never read
    // to learn them.
    std::function<std::unordered_set<PackID>(const std::vector<UUID>& snapshots)> packsFor;
};

namespace ReplicationRun {

// Refreshes the read-me and format document at a destination's root; never fails.
using ReadMeWriter = std::function<void(Destination& to, std::string_view version)>;
// The user's sentence for an error.
using Presenter = std::function<std::string(const std::exception& error)>;

// Brings `to` up to date with the primary, as of `now` (repository precision). Asked to
// stop through `stop`, it ends before the next pack: what it checked is recorded, nothing
// after the packs is written, and Replicator::Error::stopped is thrown.
ReplicationReport replicate(const ReplicationPrimary& from, Destination& to,
                            const RepositoryKeys& keys, Date now, const ReadMeWriter& refreshReadMe,
                            std::stop_token stop = {});

// Makes the key files of `to` those of the primary: adds the missing ones and removes
// the ones the primary no longer has, so a key removed there stops opening the copy
// too. Refuses before writing anything, as replicate does, a copy of another repository
// (foreignRepository) and a copy the primary went back from (primaryOlder); removes
// nothing when the primary lists no key file at all (a listing that came back empty is
// no reason to lock the copy). Returns the files removed.
std::int64_t mirrorKeys(Destination& from, Destination& to, const RepositoryKeys& keys);

// How `location` stands against the primary whose head lists `primarySnapshots`.
// Never fails: every failure becomes a status.
DestinationStatus inspect(Destination& location, const ReplicationPrimary& against,
                          const std::vector<UUID>& primarySnapshots, const RepositoryKeys& keys,
                          const Presenter& sentence);

}  // namespace ReplicationRun
}  // namespace tandrel
