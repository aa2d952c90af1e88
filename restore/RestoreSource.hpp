#pragma once
// What a restore reads of a repository: one snapshot record, and blobs' plaintext.
// The repository object serves it; tests hand in a fake. A restore fetches blobs
// from several threads at once.

#include "core/model/Identifiers.hpp"
#include "core/util/EachRead.hpp"
#include "repository/format/SnapshotRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tandrel {

class RestoreSource {
public:
    virtual ~RestoreSource() = default;
    // The stored record; throws what reading or opening it threw.
    virtual SnapshotRecord snapshot(const SnapshotID& id) = 0;
    // A blob's plaintext, opened and checked; throws when it is unknown or unreadable.
    virtual std::vector<std::uint8_t> blob(const BlobID& id) = 0;

    // Receives one blob of a batch: its place in the batch, and its plaintext or what
    // fetching it threw.
    using BlobReceiver = std::function<void(std::size_t index, std::vector<std::uint8_t> plaintext,
                                            std::exception_ptr error)>;
    // A plaintext from blob() or blobs() given back once written, for its memory to be
    // used again; by default it is let go.
    virtual void recycle(std::vector<std::uint8_t> plaintext) { (void)plaintext; }
    // How many blob reads are worth keeping going at once (at least 1): more than one
    // where each read waits a round trip, as for a storage across a network.
    virtual std::size_t readsWorthOverlapping() const { return 1; }
    // The bytes a blob takes where it is stored, so that reads can be sized before they
    // are made; nothing when the source cannot tell.
    virtual std::optional<std::uint64_t> storedSize(const BlobID& id) const {
        (void)id;
        return std::nullopt;
    }
    // Several blobs, each handed to `receive` as soon as it is known; a source may read
    // neighbours together. By default each is fetched alone.
    virtual void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) {
        eachRead(
            ids, [this](const BlobID& id) { return blob(id); }, receive);
    }
};

}  // namespace tandrel
