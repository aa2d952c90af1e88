#pragma once
// What tells a copy that is merely not in step with the primary from one that holds what
// the primary lacks: the backups its head still names after the primary removed them,
// those it holds because the primary went back to an older state of itself, and key
// files that differ from the primary's. Only reads.

#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "platform/uuid/UUID.hpp"
#include "repository/format/HeadRecord.hpp"
#include "storage/Destination.hpp"

#include <cstdint>
#include <unordered_set>

namespace tandrel::CopyStanding {

// The most removal records of the primary read to learn which backups it removed; past
// that, what the copy holds beyond the primary is left for the person to decide.
inline constexpr std::int64_t mostRecordsRead = 5000;

// How a copy's head stands against the primary's by the primary's own records.
struct Judgement {
    // The copy's backups that the primary's head does not name and that no removal
    // record of the primary names: only the copy holds them now.
    std::int64_t heldOnlyThere = 0;
    // The backups the copy names that the primary removed itself; an update drops them.
    std::int64_t letGo = 0;
    // The primary's head counter is below the copy's: the primary was put back to an
    // older state of itself since that copy was brought up to date.
    bool olderHead = false;
    // The primary went back: an update would write its list over what the copy holds.
    bool mainWentBack() const { return heldOnlyThere > 0 || olderHead; }
};

// A backup the copy names and the primary does not counts as removed by the program only
// when a removal record on the primary that opens with the keys names it, and that
// record's head counter is not past the primary's own (a record from a head the primary
// no longer reaches vouches for nothing). Counters alone never let a backup go.
// Unavailable storage is thrown; a record that does not read vouches for nothing.
Judgement judge(Destination& primary, const HeadRecord& primaryHead, const HeadRecord& copyHead,
                const RepositoryKeys& keys, const BlobCipher& cipher);

// The backups each removal record of the primary names as removed, those of records
// past `counter` left out; a listing that fails for another reason than unavailable
// storage gives nothing.
std::unordered_set<UUID> removedByPrimary(Destination& primary, std::uint64_t counter,
                                          const RepositoryKeys& keys, const BlobCipher& cipher);

// Whether the copy holds exactly the primary's key files, by name: a key added or
// removed on the primary opens or refuses the copy only once they match. A failing
// listing is thrown.
bool sameKeyFiles(Destination& primary, Destination& copy);

// Removes every state record on the copy but `latest`, the one the update just wrote.
// That record names the copy's whole head, so the earlier ones vouch for nothing more;
// each location object has an identifier of its own, so without this they would pile up
// by one an update. Returns how many were removed; a record that cannot be
// removed stays, as it did before.
std::int64_t removeEarlierStates(Destination& copy, const RepoPath& latest);

}  // namespace tandrel::CopyStanding
