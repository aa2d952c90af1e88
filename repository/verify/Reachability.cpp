/*
 * Walks trees from a snapshot's root and turns what the walk meets into stored sizes. A reader
 * built over the index supplies the plaintext of trees, the walk decodes them and reports newly
 * met blobs through a callback, and the size calculation maps those blobs to packs whose sizes
 * come from the index alone. The set of seen blobs belongs to the caller, so walks that share it
 * report only what earlier ones did not reach.
 */
#include "repository/verify/Reachability.hpp"

#include "crypto/BlobCipher.hpp"
#include "repository/format/PackFile.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/RepositoryState.hpp"

#include <algorithm>

namespace tandrel::Reachability {

namespace {

void found(const NewlyFound& newlyFound, const BlobID& blob) {
    // Calling an empty std::function throws, and collectReachable's default callback is empty.
    if (newlyFound) newlyFound(blob);
}

}  // namespace

BlobReader readerOver(Destination& destination, const BlobCipher& cipher,
                      const RepositoryIndex& index, const KnownDamage* damage) {
    return [&destination, &cipher, &index, damage](const BlobID& id) {
        const auto location = index.location(id);
        if (!location) throw Repository::Error::blobNotFound(id);
        if (damage && damage->isDamaged(id, location->pack)) throw Reachability::KnownDamaged();
        return Repository::State::blob(id, *location, destination, cipher);
    };
}

// Depth first, with the trees being read on a stack on the heap: a snapshot nested
// deeper than the thread's stack would bear is walked all the same.
void collectReachable(const BlobID& tree, std::unordered_set<BlobID>& seen, const BlobReader& read,
                      const NewlyFound& newlyFound) {
    struct Reading {
        std::vector<TreeObject::Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Reading> readings;
    const auto enter = [&](const BlobID& id) {
        // Marked before the read, so a tree that turns out known damaged is still reported and is
        // not tried a second time.
        if (!seen.insert(id).second) return;
        found(newlyFound, id);
        // KnownDamaged derives from std::exception, so its handler must stay first; in the other
        // order a known damaged tree would end the walk as markUnreadable.
        try {
            readings.push_back({TreeObject::decode(read(id)), 0});
        } catch (const KnownDamaged&) {
        } catch (const std::exception&) {
            throw Pruner::Error::markUnreadable();
        }
    };
    enter(tree);
    while (!readings.empty()) {
        Reading& reading = readings.back();
        if (reading.next == reading.entries.size()) {
            readings.pop_back();
            continue;
        }
        // `next` moves on before enter can push, since a push may reallocate `readings` and
        // invalidate `reading`, which is not touched after that call.
        const TreeObject::Entry& entry = reading.entries[reading.next++];
        if (entry.contentBlobs) {
            for (const BlobID& blob : *entry.contentBlobs) {
                if (seen.insert(blob).second) found(newlyFound, blob);
            }
        }
        if (entry.childTree) enter(*entry.childTree);
    }
}

std::unordered_map<PackID, std::int64_t> packSizesFromIndex(const RepositoryIndex& index) {
    struct Extent {
        std::int64_t end = 0;
        std::int64_t entries = 0;
    };
    std::unordered_map<PackID, Extent> extents;
    for (const auto& [blob, location] : index.locations()) {
        Extent& extent = extents[location.pack];
        // Taking the largest end makes the order of locations irrelevant: blobs at 0 and 100 with
        // lengths 100 and 50 give 150 either way.
        extent.end = std::max(
            extent.end, static_cast<std::int64_t>(location.entry.offset + location.entry.length));
        ++extent.entries;
    }
    // After the blobs: the sealed directory (nonce and tag around a count and the
    // entries), then the trailer.
    constexpr std::int64_t directoryCountBytes = 4;
    constexpr std::int64_t fixed = static_cast<std::int64_t>(BlobCipher::metadataOverhead) +
                                   directoryCountBytes + RepositoryFormat::PackFile::trailerBytes;
    std::unordered_map<PackID, std::int64_t> sizes;
    for (const auto& [pack, extent] : extents) {
        sizes.emplace(pack, extent.end + PackFile::directoryRecordSize * extent.entries + fixed);
    }
    return sizes;
}

StoredSizes storedSizes(const std::vector<Snapshot>& of, const RepositoryIndex& index,
                        const BlobReader& read) {
    const auto packSizes = packSizesFromIndex(index);
    // Both sets outlive the loop, so a pack is charged whole to the newest snapshot that reaches a
    // blob in it. If the newest reaches packs of 100 and 40 bytes and the next one those and a
    // pack of 30, they get 140 and 30.
    std::unordered_set<BlobID> seen;
    std::unordered_set<PackID> counted;
    StoredSizes sizes;
    for (const Snapshot& snapshot : RetentionEvaluator::newestFirst(of)) {
        std::int64_t added = 0;
        collectReachable(snapshot.rootTree, seen, read, [&](const BlobID& blob) {
            const auto location = index.location(blob);
            if (!location || !counted.insert(location->pack).second) return;
            const auto size = packSizes.find(location->pack);
            if (size != packSizes.end()) added += size->second;
        });
        // A snapshot that shares all its packs with newer ones is entered with 0, not left out.
        sizes.addedBytes.insert_or_assign(snapshot.id, added);
    }
    return sizes;
}

}  // namespace tandrel::Reachability
