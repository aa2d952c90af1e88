#pragma once
// Which blobs snapshots reach, and how many stored bytes each snapshot is the first
// to reach: the walks of pruning. Trees are read, content blobs only collected.

#include "core/model/Snapshot.hpp"
#include "core/policy/RetentionEvaluator.hpp"
#include "crypto/BlobCipher.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "storage/Destination.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tandrel::Reachability {

// The plaintext of a blob; throws when it does not read.
using BlobReader = std::function<std::vector<std::uint8_t>(const BlobID&)>;
using NewlyFound = std::function<void(const BlobID&)>;

// A blob known damaged where the index places it: nothing can read it.
struct KnownDamaged : std::exception {
    const char* what() const noexcept override { return "a blob known damaged"; }
};

// Reads blobs where `index` places them; blobNotFound for a blob it does not name, and
// KnownDamaged, unread, for one `damage` names there. Everything given must outlive
// the reader.
BlobReader readerOver(Destination& destination, const BlobCipher& cipher,
                      const RepositoryIndex& index, const KnownDamage* damage = nullptr);

// Adds the tree and every tree and content blob below it to `seen`, depth first,
// telling `newlyFound` of each blob not seen before. A tree already seen is not read
// again. A tree known damaged reaches nothing more: its listing is lost for every
// reader. Any other tree that does not read or decode is
// Pruner::Error::markUnreadable.
void collectReachable(const BlobID& tree, std::unordered_set<BlobID>& seen, const BlobReader& read,
                      const NewlyFound& newlyFound = {});

// Each pack's file size as the index alone gives it: the end of its last blob, its
// sealed directory and its trailer.
std::unordered_map<PackID, std::int64_t> packSizesFromIndex(const RepositoryIndex& index);

// The bytes of whole packs each snapshot is the first to reach, walking newest first.
StoredSizes storedSizes(const std::vector<Snapshot>& of, const RepositoryIndex& index,
                        const BlobReader& read);

}  // namespace tandrel::Reachability
