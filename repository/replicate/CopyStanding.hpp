#pragma once
// What tells a copy that is merely not in step with the primary from one that holds what
// the primary never had: the backups its head still names after the primary let them go,
// and key files that differ from the primary's. Only reads.

#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "platform/uuid/UUID.hpp"
#include "storage/Destination.hpp"

#include <cstdint>
#include <unordered_set>

namespace tandrel::CopyStanding {

// The most state records of earlier updates read to learn where a copy's backups came
// from; past that, the copy is left for the person to decide.
inline constexpr std::int64_t mostRecordsRead = 5000;

// Whether every backup in `extra` (named by the copy's head, not by the primary's) came
// onto the copy through an update from the primary, which has let it go since: the
// primary's head has moved on past the copy's (`primaryCounter` above `copyCounter`, so
// never after the primary was put back to an older state), and a state record that an
// update left on the copy names each of them. A backup written into the copy some other
// way is named by no such record. Unreadable records vouch for nothing; an unavailable
// copy is thrown.
bool letGoByPrimary(Destination& copy, const std::unordered_set<UUID>& extra,
                    std::uint64_t copyCounter, std::uint64_t primaryCounter,
                    const RepositoryKeys& keys, const BlobCipher& cipher);

// Whether the copy holds exactly the primary's key files, by name: a key added or
// removed on the primary opens or refuses the copy only once they match. A failing
// listing is thrown.
bool sameKeyFiles(Destination& primary, Destination& copy);

// Removes every state record on the copy but `latest`, the one the update just wrote.
// That record names the copy's whole head, so the earlier ones vouch for nothing more;
// each location object has an identifier of its own, so without this they would pile up
// by one an update until letGoByPrimary stops reading them and a copy the primary
// pruned waits for the person. Returns how many were removed; a record that cannot be
// removed stays, as it did before.
std::int64_t removeEarlierStates(Destination& copy, const RepoPath& latest);

}  // namespace tandrel::CopyStanding
