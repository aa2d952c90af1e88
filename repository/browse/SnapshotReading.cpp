/*
 * Opens snapshot records from a destination and turns them into Snapshot values. read does the
 * fetching and checking and throws on failure; record wraps it and gives nothing instead, and
 * rootTree builds on record. snapshot works on a record the caller already holds and touches no
 * storage.
 */
#include "repository/browse/SnapshotReading.hpp"

#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel::SnapshotReading {

SnapshotRecord read(const SnapshotID& id, Destination& destination, const BlobCipher& cipher) {
    SnapshotRecord record = SignedFile::open<SnapshotRecord>(
        RepositoryFiles::readWhole(destination, RepositoryLayout::snapshot(id),
                                   RepositoryFormat::Largest::snapshot),
        cipher.keys(), cipher);
    if (record.id != id.value()) throw SignedFile::Error::payloadUnreadable();
    return record;
}

std::optional<SnapshotRecord> record(const SnapshotID& id, Destination& destination,
                                     const BlobCipher& cipher) {
    try {
        return read(id, destination, cipher);
    } catch (const std::exception&) {
        // The reason is dropped here: a storage error and a damaged record look the same, so
        // nothing is no proof that the snapshot is gone. A caller that needs the reason uses read.
        return std::nullopt;
    }
}

std::optional<BlobID> rootTree(const SnapshotID& id, Destination& destination,
                               const BlobCipher& cipher) {
    const auto found = record(id, destination, cipher);
    if (!found) return std::nullopt;
    return BlobID::fromBytes(found->rootTree);
}

std::optional<Snapshot> snapshot(const SnapshotID& id, const SnapshotRecord& record) {
    const auto device = DeviceID::fromBytes(record.deviceID);
    const auto root = BlobID::fromBytes(record.rootTree);
    if (!device || !root) return std::nullopt;
    SnapshotStats stats;
    // Only the file count is carried over; the other statistics keep their defaults.
    stats.files = record.stats.files;
    std::set<SnapshotFlag> flags;
    for (const std::string& text : record.flags) {
        // Flag texts that are not recognised are left out and repeats collapse in the set, so the
        // result may hold fewer flags than the record.
        if (const auto flag = SnapshotFlags::fromRawValue(text)) flags.insert(*flag);
    }
    std::optional<SnapshotID> parent;
    if (record.parent) parent = SnapshotID(*record.parent);
    return Snapshot(id, record.counter, *device, record.deviceName, parent, record.createdAt, *root,
                    {}, stats, std::move(flags), std::nullopt);
}

}  // namespace tandrel::SnapshotReading
