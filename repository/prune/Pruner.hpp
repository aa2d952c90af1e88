#pragma once
// Pruning in two phases with a week between them: mark records what no retained
// snapshot needs, and only a later sweep deletes it, after checking the repository
// still agrees with the mark. A fresh Pruner serves one call and keeps nothing.

#include "core/model/Identifiers.hpp"
#include "core/model/RetentionHold.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/RetentionEvaluator.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tandrel {

class Repository;

class Pruner {
public:
    using Bytes = std::vector<std::uint8_t>;

    // One planned prune, stored signed in gc/<runID>.mark. Lists have no set order.
    struct Mark {
        std::int64_t v = 2;  // never compared on reading
        UUID runID{UUID::Bytes{}};
        Date markedAt;
        std::vector<Bytes> candidates;  // 32-byte pack identifiers
        Bytes reachableDigest;          // digest(of:) of what the retained snapshots reach
        std::vector<UUID> retainedSnapshots;
        std::vector<UUID> prunableSnapshots;
        // Retained snapshots whose record or folder lists did not read: what they need
        // is unknown, so such a mark names no candidate. Written only when not empty.
        std::vector<UUID> unreadableSnapshots;
        // Packs still needed whose check failed, though every blob a kept snapshot needs
        // of them opened: the sweep stores those blobs again in a new pack and removes
        // the damaged one. What the copies were to take. Both written only when not empty.
        std::vector<Bytes> rewrites;
        std::int64_t rewriteBytes = 0;

        // Every key is written, empty lists too; unreadableSnapshots, rewrites and
        // rewriteBytes only when not empty.
        JSON encode(const JSONEncoding& encoding) const;
        // Needs all seven keys; ignores others.
        static Mark decode(const JSONDecoding& decoding);
        friend bool operator==(const Mark&, const Mark&) = default;
    };

    // What a mark found.
    struct MarkReport {
        UUID runID{UUID::Bytes{}};
        std::int64_t candidatePacks = 0;
        std::int64_t candidateBytes = 0;  // sizes the destination gave; an unknown size counts 0
        std::int64_t retainedSnapshots = 0;
        std::int64_t prunableSnapshots = 0;
        Date sweepAllowedFrom;  // markedAt plus the cooling period of a week
        // Kept snapshots whose record or folder lists do not read, with when they were
        // made where their record tells. While there is one, no pack is a candidate:
        // repairing it from a copy, or letting it go, frees space again. The let-go
        // snapshots still go.
        struct Unreadable {
            SnapshotID snapshot;
            std::optional<Date> createdAt;
            friend bool operator==(const Unreadable&, const Unreadable&) = default;
        };
        std::vector<Unreadable> unreadableSnapshots;
        // Damaged packs whose needed blobs all open, to be written again: their sizes as
        // the destination gives them now, and what the new packs take (about that much
        // less is freed).
        std::int64_t rewritePacks = 0;
        std::int64_t rewriteFreedBytes = 0;
        std::int64_t rewriteWrittenBytes = 0;
        friend bool operator==(const MarkReport&, const MarkReport&) = default;
    };

    // What a sweep did.
    struct SweepReport {
        std::int64_t packsDeleted = 0;
        // Every pack chosen for removal, those the storage kept included.
        std::int64_t bytesReclaimed = 0;
        std::int64_t snapshotsDeleted = 0;
        std::int64_t packsSpared = 0;  // candidates a snapshot still needs
        std::int64_t packsHeld = 0;    // removals the storage's retention period refused
        // Damaged packs whose needed blobs went into new packs before they were chosen
        // for removal, and what the new packs take: bytesReclaimed less this is freed.
        std::int64_t packsRewritten = 0;
        std::int64_t bytesWritten = 0;
        friend bool operator==(const SweepReport&, const SweepReport&) = default;
    };

    // Why pruning stopped. Only protectionRecordDamaged has a sentence of its own;
    // the application words the others.
    class Error : public std::exception {
    public:
        enum class Kind {
            stillCooling,  // until
            noMark,
            reachableSetChanged,      // the retained snapshots reach other blobs than at the mark
            markUnreadable,           // a record or tree the reachable set needs does not read
            protectionRecordDamaged,  // a hold file does not read, so what it protects is unknown
        };

        static Error stillCooling(Date until);
        static Error noMark();
        static Error reachableSetChanged();
        static Error markUnreadable();
        static Error protectionRecordDamaged();

        Kind kind() const { return kind_; }
        Date until() const { return until_; }  // stillCooling

        // protectionRecordDamaged: the user's sentence; otherwise the case, for logs.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Error& left, const Error& right) {
            return left.kind_ == right.kind_ && left.until_ == right.until_;
        }

    private:
        Error(Kind kind, Date until);

        Kind kind_;
        Date until_;
        std::string description_;
    };

    class Store;

    Pruner() = default;

    // Phase one: records in a new signed mark what the policy and the holds let go
    // and which packs no retained snapshot needs, replaces every older mark and says
    // what a sweep would remove. Deletes nothing. Refuses while a hold file does not
    // read, and as markUnreadable when a retained snapshot reaches a blob the index
    // does not place. A retained snapshot whose folder lists do not read names no
    // candidate at all, as what it needs is unknown; the report names it.
    MarkReport mark(Store& repository, const RetentionPolicy& policy,
                    const std::vector<RetentionHold>& holds, Date now);

    // Phase two, a week after the newest mark: under this device's writer lock and
    // with the head and index read afresh, checks that the retained snapshots still
    // reach what they reached at the mark, keeps whatever the policy and the holds
    // keep now, then removes the let-go snapshots, the candidate packs no snapshot
    // needs and the mark. A damaged pack the mark named for rewriting goes only once
    // every blob a kept snapshot needs of it opened and was stored again in a new pack
    // that an index file names. No pack goes while a kept snapshot's folder lists do not
    // read. Safe to run again after any interruption.
    SweepReport sweep(Store& repository, const RetentionPolicy& policy,
                      const std::vector<RetentionHold>& holds, Date now);

    // The plan the newest readable mark holds, reported as its mark reported it, so a
    // plan made before a restart shows the same date and sizes; nothing when none reads.
    // Reads only.
    std::optional<MarkReport> plan(Store& repository);

    // The same, on a repository object; the sweep claims the writer lock in `deviceName`.
    std::optional<MarkReport> plan(Repository& repository);
    MarkReport mark(Repository& repository, const RetentionPolicy& policy,
                    const std::vector<RetentionHold>& holds, Date now);
    SweepReport sweep(Repository& repository, const RetentionPolicy& policy,
                      const std::vector<RetentionHold>& holds, Date now,
                      std::string_view deviceName);

    // SHA-256 over the 32 bytes of each identifier in ascending byte order, with
    // nothing in between: the same set always gives the same 32 bytes.
    static Bytes digest(const std::unordered_set<BlobID>& of);
};

// What pruning reads and changes of a repository. Failures are thrown; reading a
// snapshot's trees that fails is Pruner::Error::markUnreadable.
class Pruner::Store {
public:
    virtual ~Store() = default;

    struct Holds {
        std::vector<RetentionHold> active;
        std::int64_t unreadable = 0;  // hold files that do not read
    };

    // Claims the writer lock for this device, refusing when another device's fresh
    // lock is there; release gives it up again and never fails.
    virtual void claimWriting(Date now) = 0;
    virtual void releaseWriting() noexcept = 0;
    // Reads the head and every index file again from the destination.
    virtual void reloadHeadAndIndex() = 0;

    virtual Holds holds() = 0;
    // The head's snapshots, oldest first.
    virtual std::vector<SnapshotID> snapshotIDs() = 0;
    // Every head snapshot whose record reads, in head order.
    virtual std::vector<Snapshot> allSnapshots() = 0;
    virtual StoredSizes storedSizes(const std::vector<Snapshot>& of) = 0;
    // Every tree and content blob the snapshots reach.
    virtual std::unordered_set<BlobID> reachableBlobs(
        const std::unordered_set<SnapshotID>& from) = 0;
    // What the snapshots reach through everything that reads, and the snapshots whose
    // record or some tree below does not read or decode (in no particular order). The
    // same readable trees always give the same blobs, whatever the order of the walk.
    struct Reached {
        std::unordered_set<BlobID> blobs;
        std::vector<SnapshotID> unreadable;
    };
    // This default walks each snapshot on its own with reachableBlobs.
    virtual Reached reach(const std::unordered_set<SnapshotID>& from);
    // The pack the index places a blob in.
    virtual std::optional<PackID> packOf(const BlobID& blob) = 0;
    // The packs on the destination.
    virtual std::unordered_set<PackID> presentPackIDs() = 0;
    // The size of a pack file as the destination gives it; nothing when absent.
    virtual std::optional<std::int64_t> packSize(const PackID& pack) = 0;

    virtual void writeMark(const Mark& mark) = 0;
    // The newest mark that reads, or nothing.
    virtual std::optional<Mark> latestMark() = 0;
    // Removes every mark file but the run's; never fails.
    virtual void removeMarksOtherThan(const UUID& runID) noexcept = 0;
    virtual void removeMark(const UUID& runID) = 0;

    // Keeps on the destination, before the head that no longer names them is written,
    // the backups this run removes and that head's counter: a copy lets a backup go
    // only once the primary's own record says it was removed.
    virtual void recordRemoval(const std::vector<SnapshotID>& removed, const UUID& runID,
                               Date now) {
        (void)removed, (void)runID, (void)now;
    }
    virtual void setHead(const std::vector<SnapshotID>& to, Date now) = 0;
    virtual void removeSnapshotRecord(const SnapshotID& snapshot) = 0;
    // Replaces every index file with one listing all indexed blobs outside the packs.
    virtual void rewriteIndex(const std::unordered_set<PackID>& excluding) = 0;
    virtual void removePack(const PackID& pack) = 0;

    // The packs in which a damage record names a copy. A record alone decides nothing:
    // such a pack is read before anything becomes of it.
    virtual std::unordered_set<PackID> packsRecordedDamaged() { return {}; }
    // What a pack that fails its check still holds of `blobs`: those that open from its
    // bytes where the index places them, those that do not, and the sealed size of the
    // first. Nothing when the pack passes every check or is not there; throws when it
    // cannot be read now.
    struct Salvage {
        std::vector<BlobID> opening;
        std::vector<BlobID> notOpening;
        std::int64_t openingBytes = 0;
    };
    virtual std::optional<Salvage> salvage(const PackID& pack, const std::vector<BlobID>& blobs);
    // Stores `blobs`, each read from `pack` and opened there, again in new packs, and an
    // index file naming them, both confirmed kept; what the new packs take. Throws when
    // one no longer opens, and before that pack could be removed.
    virtual std::int64_t storeAgain(const PackID& pack, const std::vector<BlobID>& blobs);
};

std::ostream& operator<<(std::ostream& stream, const Pruner::Error& error);

}  // namespace tandrel
