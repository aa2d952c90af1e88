#pragma once
// What both phases of pruning share; not part of the module's interface.

#include "repository/format/RepositoryFormat.hpp"
#include "repository/prune/Pruner.hpp"

#include <string_view>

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

// Whether a failure is storage refusing to remove what a retention period protects.
bool isRetentionRefusal(const std::exception& error);

}  // namespace tandrel::PrunerSupport
