#pragma once
// Damage and loss in a repository: the check that finds them, what the repository
// knows of them, and the index rebuilt from the packs themselves. Kept apart from
// Repository.hpp, so that a caller that only stores, commits and reads never sees it.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "repository/Repository.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/verify/Verification.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace tandrel::RepositoryDamage {

// Checks the packs a depth chooses, from the index as it is now, and names what any
// damage touches. Other calls go on meanwhile. The blobs it finds damaged are known
// blob by blob from then on, by this object at once and by every later opening
// through the repository's damage records: nothing stored counts on them, so the next
// backup stores again what its sources still hold. The damaged packs' other blobs stay
// indexed. A pack read whole and found intact (a copy mended it) has its damage
// forgotten.
Verification::Report verify(Repository& repository, const Verification::Depth& depth, Date now);

// Indexes every sound pack on the location that no index file names from its own
// contents, and writes them, with whatever else waits for an index file, into a new
// index file now. Returns the packs that file names that no index file named before.
// Holds the writer lock meanwhile, giving back only a claim it took; WritingRefused
// (with the lock's sentence) when another writer holds it.
std::vector<PackID> indexUnindexedPacks(Repository& repository, std::string_view deviceName,
                                        Date now);

// The packs the index files name that the opening's listing of the pack folders did not
// show: gone after their upload was confirmed, or lost by the storage. Their blobs count
// as lost, so nothing stored counts on them and the next backup stores them again.
// Empty when the opening could not list every pack folder.
std::unordered_set<PackID> lostPacks(const Repository& repository);

// The index as the packs themselves describe it; the repository's own is unchanged.
RepositoryIndex rebuildIndexFromPacks(const Repository& repository);

}  // namespace tandrel::RepositoryDamage
