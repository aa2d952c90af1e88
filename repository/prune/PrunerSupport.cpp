/*
 * Answers the questions marking and sweeping both ask: which holds apply, which snapshots stay,
 * which packs those need, and whether a failed removal was a retention refusal. Nothing here
 * writes to the repository.
 */
#include "repository/prune/PrunerSupport.hpp"

#include <string>

namespace tandrel::PrunerSupport {

std::vector<RetentionHold> holdsToHonour(Pruner::Store& repository,
                                         const std::vector<RetentionHold>& given) {
    Pruner::Store::Holds stored = repository.holds();
    if (stored.unreadable > 0) throw Pruner::Error::protectionRecordDamaged();
    std::vector<RetentionHold> holds = given;
    // A hold both given and stored appears twice in the list; nothing is folded here.
    holds.insert(holds.end(), stored.active.begin(), stored.active.end());
    return holds;
}

std::unordered_set<SnapshotID> retained(Pruner::Store& repository,
                                        const std::vector<Snapshot>& snapshots,
                                        const RetentionPolicy& policy,
                                        const std::vector<RetentionHold>& holds, Date now) {
    std::optional<StoredSizes> sizes;
    if (policy.kind() == RetentionPolicy::Kind::size) sizes = repository.storedSizes(snapshots);
    // A null pointer tells the evaluator that no sizes were gathered, as for any rule but size.
    return RetentionEvaluator::retained(snapshots, policy, holds, now, sizes ? &*sizes : nullptr);
}

std::unordered_set<PackID> livePacks(Pruner::Store& repository,
                                     const std::unordered_set<BlobID>& blobs) {
    std::unordered_set<PackID> live;
    for (const BlobID& blob : blobs) {
        const auto pack = repository.packOf(blob);
        if (!pack) throw Pruner::Error::markUnreadable();
        live.insert(*pack);
    }
    return live;
}

bool isRetentionRefusal(const std::exception& error) {
    // Matches on the message text, case included, so a reworded refusal would be taken for an
    // ordinary failure.
    return std::string_view(error.what()).find(retentionRefusal) != std::string_view::npos;
}

}  // namespace tandrel::PrunerSupport
