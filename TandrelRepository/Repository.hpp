#pragma once
// The one object through which everything reads and writes a repository: creating,
// opening and unlocking it, storing blobs and committing snapshots, the writer lock,
// reading back and measuring, and its key files.
//
// Thread-safe. Storing, committing and reading the index serialise on one mutex and
// hold it across their waits, so no two of them interleave; reading snapshot records
// and blob bytes, measuring and the writer lock wait on the destination without it,
// so a heartbeat never waits behind a long pack write.

#include "TandrelCrypto/BlobCipher.hpp"
#include "TandrelCrypto/BlobType.hpp"
#include "TandrelCrypto/KeyFile.hpp"
#include "TandrelCrypto/RecoveryKey.hpp"
#include "TandrelCrypto/RepositoryKeys.hpp"
#include "TandrelRepository/format/HeadRecord.hpp"
#include "TandrelRepository/format/IndexFile.hpp"
#include "TandrelRepository/format/RepositoryConfig.hpp"
#include "TandrelRepository/format/SnapshotRecord.hpp"
#include "TandrelRepository/prune/Pruner.hpp"
#include "TandrelRepository/store/HoldStore.hpp"
#include "TandrelRepository/store/PackWriter.hpp"
#include "TandrelRepository/store/RepositoryIndex.hpp"
#include "TandrelRepository/store/SealedBuffers.hpp"
#include "TandrelRepository/store/WriterLock.hpp"
#include "TandrelRepository/verify/Verification.hpp"
#include "core/model/Identifiers.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/DestinationHealth.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/util/Date.hpp"
#include "core/util/WorkerPool.hpp"
#include "storage/Destination.hpp"
#include "storage/RepoPath.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tandrel {

class Repository {
public:
    // How an object may treat its repository.
    enum class Access {
        readWrite,  // the repository may be changed through the object
        readOnly,   // every write and removal is refused; opening touches nothing
    };

    // The repository's own failures. No sentence of its own: RepositoryPresentation
    // gives the user's.
    class Error : public std::exception {
    public:
        enum class Kind {
            blobNotFound,
            snapshotNotFound,
            packMissing,
            alreadyExists,
            noPassphraseSet,
            headMissing,
            // Another writer committed since this object read the head.
            headChanged
        };

        static Error blobNotFound(const BlobID& id);
        static Error snapshotNotFound(const SnapshotID& id);
        static Error packMissing(const PackID& id);
        static Error alreadyExists();
        static Error noPassphraseSet();
        static Error headMissing();
        static Error headChanged();

        Kind kind() const { return kind_; }
        // Payloads; each is present only for its case.
        const std::optional<BlobID>& blob() const { return blob_; }
        const std::optional<SnapshotID>& snapshot() const { return snapshot_; }
        const std::optional<PackID>& pack() const { return pack_; }

        // The case and its payload, for logs and technical detail.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Error& left, const Error& right) {
            return left.kind_ == right.kind_ && left.blob_ == right.blob_ &&
                   left.snapshot_ == right.snapshot_ && left.pack_ == right.pack_;
        }

    private:
        explicit Error(Kind kind) : kind_(kind) {}
        Error finished();

        Kind kind_;
        std::optional<BlobID> blob_;
        std::optional<SnapshotID> snapshot_;
        std::optional<PackID> pack_;
        std::string description_;
    };

    struct Opened {
        std::shared_ptr<Repository> repository;
        HeadVerdict verdict;
    };
    struct Unlocked {
        std::shared_ptr<Repository> repository;
        HeadVerdict verdict;
        RepositoryKeys keys;
    };
    // One stored blob: isNew only when this call put it into the open pack.
    struct Stored {
        BlobID id;
        bool isNew;
        friend bool operator==(const Stored&, const Stored&) = default;
    };

    // Stops storing in the background; what was not committed is lost.
    ~Repository();
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // ----- Creating, opening and unlocking

    // A new repository at `at`: its configuration, a head with counter 0 and the
    // read-me; no key file (add them with addKeyFile). alreadyExists when a
    // configuration and a head are there, or any snapshot record, pack, index file or
    // key file (a repository that lost its configuration); a configuration alone is a
    // creation that stopped early, and is done again.
    // RepositoryConfig::Error::unsupportedVersion for a format version outside 1...2.
    // `now` should already be at repository precision.
    static std::shared_ptr<Repository> create(std::shared_ptr<Destination> at,
                                              const RepositoryKeys& keys, const DeviceID& deviceID,
                                              std::string appVersion,
                                              std::optional<RepositoryConfig::KDF> kdf,
                                              std::int64_t formatVersion, Date now);
    // An existing repository whose keys the caller holds. The verdict judges the head
    // against the counter this device last saw; no verdict stops the opening.
    // headMissing without a head. Opening removes nothing: a backup of another process
    // may be writing its files through tmp/.
    static Opened open(std::shared_ptr<Destination> at, const RepositoryKeys& keys,
                       const DeviceID& deviceID, std::string appVersion,
                       std::optional<std::uint64_t> rememberedCounter, Access access);
    // Opening with the keys found in the first key file the secret unwraps;
    // KeyFile::Error::wrongKey when none does.
    static Unlocked unlock(std::shared_ptr<Destination> at, const RecoveryKey& recoveryKey,
                           const DeviceID& deviceID, std::string appVersion,
                           std::optional<std::uint64_t> rememberedCounter, Access access);
    // noPassphraseSet when the configuration has no passphrase setting.
    static Unlocked unlock(std::shared_ptr<Destination> at, std::string_view passphrase,
                           const DeviceID& deviceID, std::string appVersion,
                           std::optional<std::uint64_t> rememberedCounter, Access access);

    // The one way a whole repository file is written: a fresh writer, all the bytes
    // in one write, then commit. Any failure is passed on unchanged; the unfinished
    // writer is then dropped, which discards what it wrote.
    static void write(std::span<const std::uint8_t> bytes, const RepoPath& to, Destination& on);
    // Rewrites the read-me, and the format document when it is missing or differs in
    // length. Nothing it meets is reported.
    static void writeReadMe(Destination& to, std::string_view version) noexcept;

    // The index as the packs themselves describe it; the object's own is unchanged.
    RepositoryIndex rebuildIndexFromPacks() const;

    // ----- Fixed for the object's life

    Destination& destination() const { return *destination_; }
    const RepositoryConfig& config() const { return config_; }
    const RepositoryKeys& keys() const { return keys_; }
    const BlobCipher& cipher() const { return cipher_; }
    const DeviceID& deviceID() const { return deviceID_; }
    const std::string& appVersion() const { return appVersion_; }

    // ----- Storing and committing

    // Stores one blob unless the repository or the open pack holds it already.
    Stored store(std::span<const std::uint8_t> data, BlobType type);
    // Seals the open pack, writes the pending index, then a signed snapshot record and
    // the head one counter higher that lists it last. Returns the new snapshot's ID.
    // headChanged when the stored head is no longer the one this object read, or no
    // longer lists the snapshot once written: another writer committed meanwhile, and
    // the caller reloads and commits again.
    SnapshotID commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                      const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                      std::string_view deviceName, const std::vector<std::string>& excludeRules,
                      std::optional<SnapshotID> parent, Date now);
    void refreshReadMe() noexcept;

    // ----- Storing while the caller goes on
    // Told, on the storing thread, how each chunk of a handed-over batch was stored.
    using Placed = std::function<void(const std::vector<Stored>&)>;
    // A batch's chunks: views into memory that `owner` keeps alive, so a slice read
    // from a file is handed over without copying its chunks out.
    struct HandedChunks {
        std::shared_ptr<const void> owner;
        std::vector<std::span<const std::uint8_t>> chunks;
    };
    // The identifiers of a batch's chunks, in input order, once they are named.
    using Named = std::shared_future<std::vector<BlobID>>;
    // Stores a batch of one type after every batch handed over before it, while the
    // caller goes on reading. The repository names the chunks itself, side by side;
    // new blobs of several batches are sealed side by side and enter the pack in
    // hand-over order. A chunk held already, also one earlier in the same batch or an
    // earlier batch, is not new. The owner is let go once the batch is placed. Blocks
    // while many bytes wait. Throws the failure that stopped an earlier batch; nothing
    // more is stored after one.
    Named handOver(HandedChunks chunks, BlobType type, Placed placed);
    // Waits until every batch handed over is in a written pack or the open pack, and
    // throws the first failure since the last call.
    void finishHandOvers();

    // ----- Holds (one signed file each in holds/; see HoldStore)

    // Writes the hold's file, replacing one with the same identifier.
    void addHold(const RetentionHold& hold);
    // Every hold file; one that cannot be read, checked or understood is only counted.
    HoldStore::Loaded holds();
    std::vector<RetentionHold> activeHolds();
    // Rewrites the hold's file from `hold`, cleared at `now`.
    void clearHold(const RetentionHold& hold, Date now);

    // Reads the head and every index file afresh, keeping what this object stored: what
    // other writers committed since the opening becomes part of this object's view.
    void reload();

    // ----- Writer lock (never fails; see WriterLock)

    // A successful claim also reloads the head and the index files, so that a commit
    // builds on whatever was committed while this object waited. The holder of the
    // lock clears tmp/ of files it has seen there for longer than a lock stays fresh.
    RepositoryLock::Verdict claimWriting(std::string_view deviceName, Date now) noexcept;
    void heartbeat(std::string_view deviceName, Date now) noexcept;
    void releaseWriting() noexcept;

    // ----- Reading and measuring

    // Bytes of the packs, index files and snapshot records.
    std::int64_t storedBytes();
    // Nothing when the destination cannot tell.
    std::optional<std::int64_t> freeSpaceAtPrimary();
    DestinationHealth health() const;
    HeadRecord head() const;
    // The head's snapshots, oldest first.
    std::vector<SnapshotID> snapshotIDs() const;
    std::uint64_t counter() const;
    // Blobs in the index; those only in the open pack are not counted.
    std::int64_t blobCount() const;
    // Whether the index or the open pack holds the blob.
    bool contains(const BlobID& id) const;
    SnapshotRecord snapshot(const SnapshotID& id) const;
    // The blob's plaintext; blobNotFound when the index does not hold it.
    std::vector<std::uint8_t> blob(const BlobID& id) const;

    // ----- Maintenance

    // The stored retention rule: nothing when none is stored, keep everything when the
    // stored one cannot be read or trusted.
    std::optional<RetentionPolicy> retentionPolicy() const noexcept;
    // Throws what sealing and writing throw.
    void setRetentionPolicy(const RetentionPolicy& policy);
    // Checks the packs a depth chooses, from the index as it is now, and names what any
    // damage touches. Only reads; other calls go on meanwhile.
    Verification::Report verify(const Verification::Depth& depth, Date now);
    // Runs `work` on pruning's view of this repository. For a sweep (`changing`), the
    // repository's state is held throughout and the writer lock is claimed in
    // `deviceName`; a mark works on a copy of the head and index.
    void pruning(bool changing, std::string_view deviceName,
                 const std::function<void(Pruner::Store&)>& work);

    // The plaintext of a blob at a location; for readers that keep their own index.
    static std::vector<std::uint8_t> blob(const BlobID& id,
                                          const RepositoryIndex::Location& location,
                                          Destination& destination, const BlobCipher& cipher);

    // ----- Reading many blobs (restore)

    // Receives one blob of a batch: its place in the batch, and its plaintext or what
    // reading or opening it threw.
    using BlobReceiver = std::function<void(std::size_t index, std::vector<std::uint8_t> plaintext,
                                            std::exception_ptr error)>;
    // The blobs' plaintexts, each handed to `receive` as soon as it is open, in order.
    // Neighbours in one pack are read with one range read; a failure touches only the
    // blobs it concerns. Throws nothing of its own.
    void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) const;

    // ----- Key files

    // A fresh recovery key, its key file written; the key is stored nowhere else.
    RecoveryKey addRecoveryKey(std::optional<std::string> hint);
    // Writes the key file, replacing one with the same key ID.
    void addKeyFile(const KeyFile& keyFile);
    // Every readable key file, in listing order; a file that does not decode is passed over.
    std::vector<KeyFile> keyFiles() const;
    // Removes the key file with this key ID; wouldRemoveLastPortableKey when no other
    // portable key would remain.
    void removeKeyFile(const KeyFile& keyFile);

private:
    Repository(std::shared_ptr<Destination> destination, RepositoryConfig config,
               RepositoryKeys keys, const DeviceID& deviceID, std::string appVersion,
               HeadRecord head);

    // An index file is written once this many entries wait.
    static constexpr std::int64_t indexFlushThreshold = 50'000;

    // Reads the index files, or rebuilds the index from the packs when none can be
    // used; a writable object then also writes the rebuilt index with its next flush.
    void loadIndex(bool writable);
    bool hasAnyPack() const;
    // Removes what lies in tmp/ since an earlier call at least a stale lock's age ago:
    // no writer keeps a staging file that long. Only the lock's holder calls it.
    void discardCrashDebris(Date now) noexcept;
    // The head as stored, read and checked.
    HeadRecord storedHead() const;
    // Both run with mutex_ held.
    void sealOpenPack();
    void flushPendingIndex();
    // The pack written and checked, then entered into the index.
    void writeAndVerify(const PackWriter::Finished& pack);
    // Writes the pack and reads it back; touches no state. A failed read-back names
    // the destination's fault.
    void writeAndCheck(const PackWriter::Finished& pack,
                       std::optional<DestinationHealth::Fault>& fault);
    // Reads the written pack back and checks it; PackFile::Error when it differs.
    void checkWritten(const PackWriter::Finished& pack, const RepoPath& path);
    static constexpr std::int64_t readBackSlice = 8 * 1024 * 1024;
    // A written and checked pack's blobs enter the index.
    void admit(const PackWriter::Finished& pack);
    // Seals the open pack and has it written on the pack-writing thread, after the
    // pack written there before it is done.
    void sealOpenPackInBackground();
    // Waits for the pack being written in the background and admits it; a failure
    // keeps it among the unwritten packs and is thrown.
    void settlePackInFlight();
    // In the index, the open pack or the pack being written.
    bool isHeld(const BlobID& id) const;
    bool inOpenPack(const BlobID& id) const { return openPack_ && openPack_->contains(id); }
    // The open pack, made on the first blob in the memory of the last written one.
    PackWriter& openPack();
    // Where a pack that a placement fills is written: before the call returns, or on
    // the pack-writing thread while storing goes on.
    enum class FullPack { writtenHere, writtenInBackground };
    // Adds a sealed blob to the open pack unless it is held by now; the pack it fills
    // is sealed and written.
    void place(const BlobID& id, BlobType type, std::span<const std::uint8_t> sealed,
               Stored& result, FullPack fullPack = FullPack::writtenHere);
    void sealAndPlace(std::span<const std::uint8_t> data, const BlobID& id, BlobType type,
                      Stored& result);
    std::int64_t size(const RepoPath& under, int depth) const;
    static std::string hostPlatform();

    const std::shared_ptr<Destination> destination_;
    const RepositoryConfig config_;
    const RepositoryKeys keys_;
    const BlobCipher cipher_;
    const DeviceID deviceID_;
    const std::string appVersion_;
    WriterLock writerLock_;
    // The files seen in tmp/, with when they were first seen.
    std::mutex debrisMutex_;
    std::unordered_map<std::string, Date> debrisSeen_;

    mutable std::mutex mutex_;
    RepositoryIndex index_;
    HeadRecord head_;
    // Made when the first blob arrives, so that an object that only reads never
    // reserves a pack's worth of memory.
    std::unique_ptr<PackWriter> openPack_;
    // The memory of the last pack written, for the next open pack, and of the last
    // slice read back; let go at commit. One pack is written at a time.
    std::vector<std::uint8_t> spareBody_;
    std::vector<std::uint8_t> readBack_;
    // Sealed blobs on their way into the open pack.
    SealedBuffers sealedBuffers_;
    // Packs whose blobs were reported stored but whose write or check failed; written
    // again before anything else is sealed or committed.
    std::vector<PackWriter::Finished> unwrittenPacks_;
    // The failure that lost blobs already reported stored, before they could be kept:
    // every later commit throws it, as no snapshot may refer to them.
    std::exception_ptr lostBlobs_;
    std::vector<IndexFile::Section> unflushedSections_;
    std::int64_t unflushedEntryCount_ = 0;
    DestinationHealth health_;
    // The pack being written in the background, at most one, and how that went.
    std::optional<PackWriter::Finished> packInFlight_;
    std::unordered_set<BlobID> packInFlightBlobs_;
    std::optional<DestinationHealth::Fault> packInFlightFault_;
    std::future<void> packWritten_;
    std::unique_ptr<WorkerPool> packWriting_;
    // Batches handed over; its thread stops first when the object goes.
    class HandOvers;
    struct HandOversStop {
        void operator()(HandOvers* handOvers) const;
    };
    std::unique_ptr<HandOvers, HandOversStop> handOvers_;
};

std::ostream& operator<<(std::ostream& stream, const Repository::Error& error);

}  // namespace tandrel
