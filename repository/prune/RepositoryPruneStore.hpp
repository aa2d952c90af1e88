#pragma once
// What pruning reads and changes, served from a repository's parts: its destination
// and cipher, this device's identifier, the in-memory head and index (which the sweep
// replaces), a way to read one blob, the holds and the writer lock.

#include "core/model/RepositoryLock.hpp"
#include "crypto/BlobCipher.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/verify/Reachability.hpp"
#include "storage/Destination.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace tandrel {

// Another device is writing to the repository, so the sweep did not start.
class WritingRefused : public std::exception {
public:
    explicit WritingRefused(RepositoryLock::Verdict verdict);
    const RepositoryLock::Verdict& verdict() const { return verdict_; }
    // The user's sentence, naming the device that writes.
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    RepositoryLock::Verdict verdict_;
    std::string sentence_;
};

// A blob as sealed in a pack, copied out to be stored again.
struct SealedCopy {
    BlobID id;
    BlobType type;
    std::vector<std::uint8_t> sealed;
};

class RepositoryPruneStore final : public Pruner::Store {
public:
    struct Parts {
        Destination& destination;
        const BlobCipher& cipher;
        DeviceID device;
        HeadRecord& head;
        RepositoryIndex& index;
        Reachability::BlobReader readBlob;
        // The holds stored in the repository, with the count of hold files that do not read.
        std::function<Holds()> holds;
        // Claims the writer lock for this device; what another device's fresh lock says.
        std::function<RepositoryLock::Verdict(Date)> claimWriting;
        std::function<void()> releaseWriting;
        // Renews the claim during a long sweep; called before each removal. Throws
        // WritingRefused once the claim was lost.
        std::function<void()> keepWriting;
        // Told when every indexed blob is in the index files, so nothing waits to be flushed.
        std::function<void()> indexFlushed;
        // The blobs known damaged where they lie; none when not given.
        const KnownDamage* damage = nullptr;
        // Stores sealed blobs again in new packs and an index file naming them, confirmed
        // kept; what the new packs take. Only a sweep is given it.
        std::function<std::int64_t(const std::vector<SealedCopy>&)> storeAgain = nullptr;
        // Told of each pack removed.
        std::function<void(const PackID&)> packRemoved = nullptr;
        // Builds `index` again from the index files as they stand, with the entries of the
        // repository's own that no file holds yet. Without it, `index` becomes what the
        // files hold.
        std::function<void()> rebuildIndex = nullptr;
        // Reads the lock back before a head or a removal record is written; throws
        // WritingRefused unless it is still this claim's.
        std::function<void()> confirmWriting = nullptr;
        // Reads the lock back before stored data is removed or rewritten; throws
        // WritingRefused unless it was read and found to be this claim's own.
        std::function<void()> confirmRemoving = nullptr;
    };

    // Removals of one kind made on one reading back of the lock, at most, and the
    // longest they go on after it, in seconds: a lost claim stops a long sweep within
    // a batch, and a removal of thousands of packs does not read the lock before each.
    static constexpr int removalsPerReading = 32;
    static constexpr double secondsPerReading = 10;

    // The parts must outlive the store.
    explicit RepositoryPruneStore(Parts parts) : parts_(std::move(parts)) {}

    void claimWriting(Date now) override;
    // Renews the claim, if given a way to; throws WritingRefused once it was lost. Work
    // that writes under the claim calls it before each write.
    void keepWriting();
    void releaseWriting() noexcept override;
    void reloadHeadAndIndex() override;
    Holds holds() override;
    std::vector<SnapshotID> snapshotIDs() override;
    std::vector<Snapshot> allSnapshots() override;
    StoredSizes storedSizes(const std::vector<Snapshot>& of) override;
    std::unordered_set<BlobID> reachableBlobs(const std::unordered_set<SnapshotID>& from) override;
    // One walk for all the snapshots: a tree shared by several is read once, and every
    // snapshot above a tree that does not read is named.
    Reached reach(const std::unordered_set<SnapshotID>& from) override;
    std::optional<PackID> packOf(const BlobID& blob) override;
    std::unordered_set<PackID> presentPackIDs() override;
    std::optional<std::int64_t> packSize(const PackID& pack) override;
    void writeMark(const Pruner::Mark& mark) override;
    std::optional<Pruner::Mark> latestMark() override;
    void removeMarksOtherThan(const UUID& runID) noexcept override;
    void removeMark(const UUID& runID) override;
    void recordRemoval(const std::vector<SnapshotID>& removed, const UUID& runID,
                       Date now) override;
    void setHead(const std::vector<SnapshotID>& to, Date now) override;
    // The removal record of backups let go with a head of `counter`.
    void writeRemoval(const std::vector<SnapshotID>& removed, const UUID& runID,
                      std::uint64_t counter, Date now);
    // A head listing `to` whose counter passes both the current one and `above`, so that
    // no copy's head reads newer than it.
    void setHeadAbove(const std::vector<SnapshotID>& to, std::uint64_t above, Date now);
    // The head's counter as this store holds it.
    std::uint64_t counter() const { return parts_.head.counter; }
    void removeSnapshotRecord(const SnapshotID& snapshot) override;
    void rewriteIndex(const std::unordered_set<PackID>& excluding) override;
    void removePack(const PackID& pack) override;
    std::unordered_set<PackID> packsRecordedDamaged() override;
    std::optional<Salvage> salvage(const PackID& pack, const std::vector<BlobID>& blobs) override;
    std::int64_t storeAgain(const PackID& pack, const std::vector<BlobID>& blobs) override;

private:
    // Reads the lock back before the first removal of a batch.
    void confirmRemoving();
    // Reads it back before the next removal, whatever the batch.
    void confirmRemovingNow();

    // The pack's bytes, or nothing when it is not there; what else fails is thrown.
    std::optional<std::vector<std::uint8_t>> packBytes(const PackID& pack);

    Parts parts_;
    int removalsSinceReading_ = removalsPerReading;
    std::chrono::steady_clock::time_point readAt_{};
};

}  // namespace tandrel
