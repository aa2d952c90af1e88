#pragma once
// What a backup run needs of the repository it writes into, and nothing more: the
// earlier snapshots, their trees, storing blobs, placing a hold and the commit. The
// repository object serves it; tests hand in a fake.
//
// Any call may throw CancellationError when the run's stop token was requested.

#include "core/model/Identifiers.hpp"
#include "core/model/RetentionHold.hpp"
#include "core/model/Snapshot.hpp"
#include "core/util/Date.hpp"
#include "core/util/EachRead.hpp"
#include "crypto/BlobType.hpp"
#include "repository/format/SnapshotRecord.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

class BackupRepository {
public:
    // One stored blob: its identifier, and false when the repository already held it.
    struct Stored {
        BlobID id;
        bool isNew = false;
        friend bool operator==(const Stored&, const Stored&) = default;
    };

    virtual ~BackupRepository() = default;

    // The committed snapshots, oldest first.
    virtual std::vector<SnapshotID> snapshotIDs() = 0;
    // One committed snapshot's record; throws when it cannot be read or opened.
    virtual SnapshotRecord snapshot(const SnapshotID& id) = 0;
    // The running application's version.
    virtual std::string appVersion() = 0;
    // The computer whose runs this repository records; nothing when it is not known.
    virtual std::optional<DeviceID> writer() { return std::nullopt; }
    // Whether the snapshot is known, without reading its record, to have been made by a
    // computer other than writer(): a run looking for its own newest snapshot passes it
    // over unread. Only what is known for certain; false for every other snapshot.
    virtual bool madeElsewhere(const SnapshotID& id) {
        (void)id;
        return false;
    }
    // A stored blob's plaintext; throws when it is unknown or cannot be read.
    virtual std::vector<std::uint8_t> blob(const BlobID& id) = 0;
    // Receives one blob of a batch: its place in the batch, and its plaintext or what
    // reading it threw.
    using BlobReceiver = std::function<void(std::size_t index, std::vector<std::uint8_t> plaintext,
                                            std::exception_ptr error)>;
    // Several stored blobs, each handed to `receive`; a repository may read neighbours
    // together. By default each is read alone.
    virtual void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) {
        eachRead(
            ids, [this](const BlobID& id) { return blob(id); }, receive);
    }
    // Whether the repository holds the blob now. An earlier snapshot's content is
    // taken over only while every blob of it is still held.
    virtual bool contains(const BlobID& id) = 0;

    // Stores one blob; one the repository holds already is not stored again.
    virtual Stored store(std::span<const std::uint8_t> bytes, BlobType type) = 0;
    // Told how each chunk of a handed-over batch was stored, in input order.
    using Placed = std::function<void(const std::vector<Stored>&)>;
    // The identifiers of a handed-over batch's chunks, in input order, once named.
    using Named = std::shared_future<std::vector<BlobID>>;
    // Stores a batch of chunks, after every batch handed over before it; the repository
    // names them and the result yields their identifiers. `placed` hears how each was
    // stored (isNew is false for a chunk held already, also when it came earlier in the
    // same batch or an earlier one), perhaps later and on another thread. The chunks
    // are views into memory that `bytes` keeps alive; it is kept until they are stored.
    virtual Named handOver(std::shared_ptr<const void> bytes,
                           std::vector<std::span<const std::uint8_t>> chunks, BlobType type,
                           const Placed& placed) = 0;
    // One batch kept back to be handed over later with other files' batches.
    struct HandedBatch {
        std::shared_ptr<const void> bytes;
        std::vector<std::span<const std::uint8_t>> chunks;
        Placed placed;
        std::promise<std::vector<BlobID>> named;  // told the identifiers, or the failure
    };
    // Hands several files' batches over at once, file after file, storing them as
    // handing each over in that order would. Each batch's promise hears its identifiers
    // or what refused it; a file's batches after a refused one are not handed over and
    // hear the same. Nothing is thrown. By default each batch is handed over alone.
    virtual void handOverFiles(std::vector<std::vector<HandedBatch>> files, BlobType type);
    // Waits until every batch handed over is stored; throws the first failure met.
    virtual void finishHandOvers() = 0;

    // Places a hold, visible at once to every reader.
    virtual void addHold(const RetentionHold& hold) = 0;
    // Makes everything stored so far part of a new snapshot; returns its identifier.
    // Its record keeps the first items that could not be read, with why.
    virtual SnapshotID commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                              const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                              const std::string& deviceName,
                              const std::vector<std::string>& excludeRules,
                              const std::optional<SnapshotID>& parent, Date now,
                              std::span<const UnreadableFiles::Item> unreadable) = 0;
};

}  // namespace tandrel
