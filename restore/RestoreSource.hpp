#pragma once
// What a restore reads of a repository: one snapshot record, and blobs' plaintext.
// The repository object serves it; tests hand in a fake. A restore fetches blobs
// from several threads at once.

#include "TandrelRepository/SnapshotRecord.hpp"
#include "core/Identifiers.hpp"

#include <cstdint>
#include <vector>

namespace tandrel {

class RestoreSource {
  public:
    virtual ~RestoreSource() = default;
    // The stored record; throws what reading or opening it threw.
    virtual SnapshotRecord snapshot(const SnapshotID& id) = 0;
    // A blob's plaintext, opened and checked; throws when it is unknown or unreadable.
    virtual std::vector<std::uint8_t> blob(const BlobID& id) = 0;
};

}  // namespace tandrel
