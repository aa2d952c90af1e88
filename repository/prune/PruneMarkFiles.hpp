#pragma once
// The mark files of pruning, signed records in the repository's gc folder.

#include "crypto/BlobCipher.hpp"
#include "repository/prune/Pruner.hpp"
#include "storage/Destination.hpp"

#include <optional>

namespace tandrel::PruneMarkFiles {

// Seals the mark and writes it to gc/<runID>.mark; throws what sealing or writing throws.
void write(const Pruner::Mark& mark, Destination& destination, const BlobCipher& cipher);

// The mark with the latest markedAt among those that read and open (the first listed
// of equals), or nothing; throws only when the folder cannot be listed.
std::optional<Pruner::Mark> latest(Destination& destination, const BlobCipher& cipher);

// Removes every mark file but the run's, passing over any that will not go. Never fails.
void removeOthers(const UUID& runID, Destination& destination) noexcept;

// Removes the run's mark file; throws the destination's error.
void remove(const UUID& runID, Destination& destination);

}  // namespace tandrel::PruneMarkFiles
