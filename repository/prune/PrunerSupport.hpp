#pragma once
// What both phases of pruning share; not part of the module's interface.

#include "repository/format/RepositoryFormat.hpp"
#include "repository/prune/Pruner.hpp"

#include <string_view>
#include <unordered_map>

namespace tandrel::PrunerSupport {

// The words by which storage says a retention period still protects an object.
inline constexpr std::string_view retentionRefusal = "retention expires";

// The holds to honour: those handed in and every active hold stored in the
// repository. Refuses while a hold file does not read, since what it protects is then
// unknown.
std::vector<RetentionHold> holdsToHonour(Pruner::Store& repository,
                                         const std::vector<RetentionHold>& given);

// What the policy and holds keep of the snapshots; stored sizes only for the size rule.
std::unordered_set<SnapshotID> retained(Pruner::Store& repository,
                                        const std::vector<Snapshot>& snapshots,
                                        const RetentionPolicy& policy,
                                        const std::vector<RetentionHold>& holds, Date now);

// The packs holding the blobs; markUnreadable when the index places one nowhere,
// since nothing would then protect the pack it lives in.
std::unordered_set<PackID> livePacks(Pruner::Store& repository,
                                     const std::unordered_set<BlobID>& blobs);

// The blobs of `blobs` the index places in each of `packs`; a pack holding none is left out.
std::unordered_map<PackID, std::vector<BlobID>> placedIn(Pruner::Store& repository,
                                                         const std::unordered_set<BlobID>& blobs,
                                                         const std::unordered_set<PackID>& packs);

// Names in the mark every live pack a damage record names whose bytes fail their check
// while every blob of `needed` placed there opens, with what their copies take.
void planRewrites(Pruner::Store& repository, const std::unordered_set<BlobID>& needed,
                  const std::unordered_set<PackID>& live, Pruner::Mark& mark);

// What the sweep does with the packs the mark named for rewriting, once what the kept
// snapshots need (`needed`, in the packs `live`) is known: each that still fails its
// check while every needed blob in it opens has those blobs stored again first; each
// that no kept snapshot needs any more (a sweep cut short after the copies) needs no
// copy. Either joins `toDelete` and the report's sizes. A pack that is gone, sound
// again or alone in holding a needed blob that does not open stays.
void rewrite(Pruner::Store& repository, const Pruner::Mark& mark,
             const std::unordered_set<BlobID>& needed, const std::unordered_set<PackID>& live,
             std::vector<PackID>& toDelete, Pruner::SweepReport& report);

// Whether a failure is storage refusing to remove what a retention period protects.
bool isRetentionRefusal(const std::exception& error);

}  // namespace tandrel::PrunerSupport
