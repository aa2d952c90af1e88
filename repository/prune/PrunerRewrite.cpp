/*
 * Replaces damaged packs that kept snapshots still need. Marking names the packs whose needed
 * blobs can all be recovered; sweeping checks them again, stores those blobs anew and only then
 * queues the old pack for deletion. Both phases group the needed blobs by pack and let the store's
 * salvage judge the bytes, so a store that keeps the default salvage rewrites nothing.
 */
#include "repository/prune/Pruner.hpp"
#include "repository/prune/PrunerSupport.hpp"

#include <algorithm>
#include <stdexcept>

namespace tandrel {

// No result means there is nothing to rewrite, so callers skip the pack and never get as far as
// storeAgain below.
std::optional<Pruner::Store::Salvage> Pruner::Store::salvage(const PackID&,
                                                             const std::vector<BlobID>&) {
    return std::nullopt;
}

std::int64_t Pruner::Store::storeAgain(const PackID&, const std::vector<BlobID>&) {
    throw std::logic_error("This store cannot write packs.");
}

namespace PrunerSupport {

std::unordered_map<PackID, std::vector<BlobID>> placedIn(Pruner::Store& repository,
                                                         const std::unordered_set<BlobID>& blobs,
                                                         const std::unordered_set<PackID>& packs) {
    std::unordered_map<PackID, std::vector<BlobID>> placed;
    // Spares an index lookup for every blob in the common case of no damaged packs.
    if (packs.empty()) return placed;
    for (const BlobID& blob : blobs) {
        const auto pack = repository.packOf(blob);
        if (pack && packs.contains(*pack)) placed[*pack].push_back(blob);
    }
    return placed;
}

void planRewrites(Pruner::Store& repository, const std::unordered_set<BlobID>& needed,
                  const std::unordered_set<PackID>& live, Pruner::Mark& mark) {
    std::unordered_set<PackID> damaged = repository.packsRecordedDamaged();
    // A damaged pack outside the live set needs no copy; the mark can name it as an ordinary
    // candidate.
    std::erase_if(damaged, [&](const PackID& pack) { return !live.contains(pack); });
    auto placed = placedIn(repository, needed, damaged);
    for (auto& [pack, blobs] : placed) {
        // The bytes decide: a pack that passes its check, or holds a needed blob that
        // does not open, is not written again.
        const std::optional<Pruner::Store::Salvage> salvage = repository.salvage(pack, blobs);
        if (!salvage || !salvage->notOpening.empty()) continue;
        mark.rewrites.emplace_back(pack.bytes().begin(), pack.bytes().end());
        mark.rewriteBytes += salvage->openingBytes;
    }
}

void rewrite(Pruner::Store& repository, const Pruner::Mark& mark,
             const std::unordered_set<BlobID>& needed, const std::unordered_set<PackID>& live,
             std::vector<PackID>& toDelete, Pruner::SweepReport& report) {
    std::unordered_set<PackID> named;
    for (const Pruner::Bytes& bytes : mark.rewrites) {
        const auto pack = PackID::fromBytes(bytes);
        // Packs already queued are passed over, otherwise their size would count twice in
        // bytesReclaimed. The set also folds repeated names into one.
        if (pack && std::ranges::find(toDelete, *pack) == toDelete.end()) named.insert(*pack);
    }
    std::unordered_set<PackID> stillLive;
    for (const PackID& pack : named) {
        if (live.contains(pack)) stillLive.insert(pack);
    }
    auto placed = placedIn(repository, needed, stillLive);
    // Goes over the named packs rather than the grouped blobs, because a pack no longer needed has
    // no group and must still be queued.
    for (const PackID& pack : named) {
        std::optional<std::int64_t> size;
        try {
            size = repository.packSize(pack);
        } catch (const std::exception&) {
            // With the size unknown the pack stays where it is, and the sweep goes on.
            continue;
        }
        // Gone: nothing to copy from and nothing to free.
        if (!size || *size <= 0) continue;
        if (stillLive.contains(pack)) {
            const std::vector<BlobID>& blobs = placed[pack];
            const std::optional<Pruner::Store::Salvage> salvage = repository.salvage(pack, blobs);
            if (!salvage || !salvage->notOpening.empty()) continue;
            if (!salvage->opening.empty()) {
                // Must finish before the pack is queued: if it throws, the pack has not been
                // queued and the sweep stops before touching the index.
                const std::int64_t written = repository.storeAgain(pack, salvage->opening);
                report.bytesWritten += written;
                // Nothing written: stored again before a cut.
                if (written > 0) ++report.packsRewritten;
            }
        }
        toDelete.push_back(pack);
        // The whole old size counts, not the net gain: a pack of 1000 bytes with 300 copied adds
        // 1000 here and 300 to bytesWritten.
        report.bytesReclaimed += *size;
    }
}

}  // namespace PrunerSupport

}  // namespace tandrel
