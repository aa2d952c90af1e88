#pragma once
// What a copy holds that can be counted on without reading it again: a pack counts
// when the copy lists it at its own path and the copy's checked-packs record names
// it. The record is only ever trusted for packs still listed, and a record that is
// missing or cannot be read, opened or understood vouches for nothing.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "storage/Destination.hpp"

#include <optional>
#include <unordered_set>

namespace tandrel::CopyChecks {

// The packs the copy lists at the path their ID gives (packs/<xx>/<ID>.pack); files
// under other names hold no pack this counts. A failing listing throws.
std::unordered_set<PackID> listedPacks(Destination& copy);

// The packs the copy's record names; nothing when there is no record or it cannot be
// read, opened or understood.
std::optional<std::unordered_set<PackID>> recordedPacks(Destination& copy,
                                                        const RepositoryKeys& keys,
                                                        const BlobCipher& cipher);

// Replaces the copy's record with one naming `packs`. Throws what sealing and writing
// throw.
void record(Destination& copy, const std::unordered_set<PackID>& packs, Date now,
            const RepositoryKeys& keys, const BlobCipher& cipher);

}  // namespace tandrel::CopyChecks
