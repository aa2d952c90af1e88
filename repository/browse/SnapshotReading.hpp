#pragma once
// Reading snapshot records for maintenance, where a record that does not read is
// passed over rather than an error.

#include "core/model/Snapshot.hpp"
#include "crypto/BlobCipher.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "storage/Destination.hpp"

#include <optional>

namespace tandrel::SnapshotReading {

// The record stored under the snapshot's name. A record that names another snapshot
// is damaged (a record copied over another's file must not pass as that snapshot):
// SignedFile::Error::payloadUnreadable. Throws what reading and opening throw.
SnapshotRecord read(const SnapshotID& id, Destination& destination, const BlobCipher& cipher);

// The record of a snapshot, or nothing when it does not read or open.
std::optional<SnapshotRecord> record(const SnapshotID& id, Destination& destination,
                                     const BlobCipher& cipher);

// The record's root tree, or nothing when the record does not read or names no valid tree.
std::optional<BlobID> rootTree(const SnapshotID& id, Destination& destination,
                               const BlobCipher& cipher);

// The snapshot as pruning reasons about it: identity, counter, device, parent,
// creation time, root tree, file count and known flags; nothing when the record
// names no valid device or root tree.
std::optional<Snapshot> snapshot(const SnapshotID& id, const SnapshotRecord& record);

}  // namespace tandrel::SnapshotReading
