#pragma once
// The one object through which everything reads and writes a repository: creating,
// opening and unlocking it, storing blobs and committing snapshots, the writer lock,
// reading back and measuring, and its key files.
//
// Thread-safe. Storing, committing and reading the index serialise on one mutex and
// hold it across their waits, so no two of them interleave; reading snapshot records
// and blob bytes, measuring and the writer lock wait on the destination without it,
// so a heartbeat never waits behind a long pack write.

#include "core/model/Identifiers.hpp"
#include "core/model/RepositoryLock.hpp"
#include "core/model/Snapshot.hpp"
#include "core/policy/DestinationHealth.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/BlobType.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/RecoveryKey.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/store/HoldStore.hpp"
#include "repository/store/WriterLock.hpp"
#include "storage/Destination.hpp"
#include "storage/RepoPath.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
            headChanged,
            // The head names snapshots, yet the location lists no index file and no
            // pack: a listing that does not show what is there, never an empty backup.
            filesNotListed,
            // As filesNotListed, but the listing shows names this layout never gives a
            // file: the server lists something other than what it holds.
            filesNotRecognised,
            // A commit was stored, but the listing of its folder does not show it, so
            // no later opening would find it.
            writtenNotListed,
            // The storage acknowledged a pack this run wrote, but does not list it, or
            // lists it with another size: its blobs are forgotten and no snapshot may
            // count on them.
            packNotKept,
            // The configuration no longer matches what its keys and blobs authenticate
            // (another repository ID, or a format version whose sealing the stored
            // blobs do not open under): writing by it would make unreadable snapshots.
            configurationMismatch,
            // A commit made again after another writer's head reaches a blob that the
            // view read afresh no longer holds: that writer removed it meanwhile, and a
            // snapshot counting on it would not restore whole.
            reachesRemoved
        };

        static Error blobNotFound(const BlobID& id);
        static Error snapshotNotFound(const SnapshotID& id);
        static Error packMissing(const PackID& id);
        static Error alreadyExists();
        static Error noPassphraseSet();
        static Error headMissing();
        static Error headChanged();
        static Error filesNotListed();
        static Error filesNotRecognised();
        static Error writtenNotListed();
        static Error packNotKept(const PackID& id);
        static Error configurationMismatch();
        static Error reachesRemoved(const BlobID& id);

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
    // Where this object closes packs and writes index files, and how many bytes of
    // chunks handed over it holds before a hand-over waits. The defaults are the
    // format's own and a dozen average chunks; smaller ones make valid packs and index
    // files sooner, which is how tests reach them with little data.
    struct Limits {
        std::int64_t packBytes = RepositoryFormat::packTargetBytes;
        std::int64_t packBlobs = RepositoryFormat::packMostBlobs;
        std::int64_t indexEntries = RepositoryFormat::indexFileEntries;
        std::size_t handOverBytes = 12 * 1024 * 1024;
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
    // may be writing its files through tmp/. Opening for writing refuses a configuration
    // that does not match what it describes (configurationMismatch), and indexes the
    // packs that no index file names from their own contents, for the next index file.
    // An opening shares one deadline of openingTimeLimit (or the caller's earlier
    // WorkDeadline): past it no request is tried again and a quiet one ends soon, so a
    // server that stops answering ends the opening with WorkOutOfTime, a passing
    // failure in words. Requests that still move bytes go on past it.
    static Opened open(std::shared_ptr<Destination> at, const RepositoryKeys& keys,
                       const DeviceID& deviceID, std::string appVersion,
                       std::optional<std::uint64_t> rememberedCounter, Access access);
    static constexpr std::chrono::seconds openingTimeLimit{60};
    // Opening with the keys found in the first key file the secret unwraps;
    // KeyFile::Error::wrongKey when none does.
    static Unlocked unlock(std::shared_ptr<Destination> at, const RecoveryKey& recoveryKey,
                           const DeviceID& deviceID, std::string appVersion,
                           std::optional<std::uint64_t> rememberedCounter, Access access);
    // noPassphraseSet when the configuration has no passphrase setting.
    static Unlocked unlock(std::shared_ptr<Destination> at, std::string_view passphrase,
                           const DeviceID& deviceID, std::string appVersion,
                           std::optional<std::uint64_t> rememberedCounter, Access access);

    // Whether a write may be sent again after a failure that may pass: as its name
    // allows (a file named for its content or made for it alone), or, for `harmless`,
    // because a second copy of the same bytes does no harm whoever wrote between.
    enum class Repeats { asNamed, harmless };
    // The one way a whole repository file is written: a fresh writer, all the bytes
    // in one write, then commit. Any failure is passed on unchanged; the unfinished
    // writer is then dropped, which discards what it wrote.
    static void write(std::span<const std::uint8_t> bytes, const RepoPath& to, Destination& on,
                      Repeats repeats = Repeats::asNamed);
    // Rewrites the read-me, and the format document when it is missing or differs in
    // length. Nothing it meets is reported. `hasPassphrase` says which key the read-me
    // asks for: a backup made without a passphrase opens only with its recovery key.
    static void writeReadMe(Destination& to, std::string_view version, bool hasPassphrase) noexcept;

    // Before the first blob is stored; a limit past the format's own is taken as that.
    void setLimits(const Limits& limits);

    // ----- Fixed for the object's life

    Destination& destination() const;
    const RepositoryConfig& config() const;
    const RepositoryKeys& keys() const;
    const BlobCipher& cipher() const;
    const DeviceID& deviceID() const;
    const std::string& appVersion() const;

    // ----- Storing and committing

    // Stores one blob unless the repository or the open pack holds it already.
    Stored store(std::span<const std::uint8_t> data, BlobType type);
    // Seals the open pack, writes the pending index, then a signed snapshot record and
    // the head one counter higher that lists it last. Returns the new snapshot's ID.
    // headChanged when the stored head is no longer the one this object read, or no
    // longer lists the snapshot once written: another writer committed meanwhile, and
    // the caller reloads and commits again.
    // The record keeps the first of the items the backup could not read (`unreadable`).
    SnapshotID commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                      const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                      std::string_view deviceName, const std::vector<std::string>& excludeRules,
                      std::optional<SnapshotID> parent, Date now,
                      std::span<const UnreadableFiles::Item> unreadable = {});
    // A backup run starts. Blobs that were reported stored and then lost (a pack the
    // storage did not keep) refuse every commit until then, as a snapshot of the run
    // that was told of them might name them; they left the index, so a run that starts
    // afterwards stores them again and may commit.
    void beginRun();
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
    // One of several batches handed over at once: its chunks, who hears how they were
    // stored, and the promise told their identifiers.
    struct HandedBatch {
        HandedChunks chunks;
        Placed placed;
        std::promise<std::vector<BlobID>> named;
    };
    // Hands several batches over as one, exactly as handing them over one after another
    // would store them, for one wake of the storing thread and (small ones) one sealing
    // job. Each batch's promise is told its identifiers, or the failure that stopped
    // the hand-overs; nothing is thrown.
    void handOver(std::vector<HandedBatch> batches, BlobType type);
    // Waits until every batch handed over is in a written pack or the open pack, and
    // throws the first failure since the last call.
    void finishHandOvers();
    // Waits until every batch handed over is in the open pack or a pack on its way to
    // the destination, and throws the first failure the hand-overs met since the last
    // call. A pack still on its way is checked and indexed by the next commit at the
    // latest, so a run goes on to its trees and last pack meanwhile.
    void waitForPlacing();

    // ----- Holds (one signed file each in holds/; see HoldStore)

    // Writes the hold's file, replacing one with the same identifier.
    void addHold(const RetentionHold& hold);
    // Every hold file; one that cannot be read, checked or understood is only counted.
    HoldStore::Loaded holds();
    std::vector<RetentionHold> activeHolds();
    // Rewrites the hold's file from `hold`, cleared at `now`.
    void clearHold(const RetentionHold& hold, Date now);

    // Reads the head and the damage records afresh, and builds the index again from the
    // index files as they stand, with what this object stored that no file holds yet:
    // what other writers committed since becomes part of this object's view, and a place
    // in a pack another writer removed leaves it. Throws what reading threw; the index
    // is then as it was.
    void reload();
    // For a reader that keeps this object open while other computers write: reads the
    // stored head, one small file, and when another writer advanced it past the head of
    // this object's view, reloads (see reload) and returns the head now held. Nothing
    // when the head is unchanged or went back (an opening judges that), and nothing while
    // this object claims or holds the writer lock: its work builds on the view the claim
    // reloaded, and a reload beside it could hand it a head read before its own commit.
    // Throws what reading threw; the view is then as it was.
    std::optional<HeadRecord> followStoredHead();

    // ----- Writer lock (see WriterLock: a refusal comes as a verdict, never thrown)

    // A successful claim also reloads (see reload), so that a backup decides what it
    // reuses, and a commit builds, on what the location holds now; when that cannot be
    // read the claim is given back (notReread). The holder of the lock clears tmp/ of
    // files it has seen there for longer than a lock stays fresh.
    // While the claim is held it is renewed every heartbeatEvery seconds; once a
    // renewal finds the lock another's or gone, or the claim could not be renewed for
    // so long that another device may have taken over, nothing more is written under
    // it: packs, index files and the commit throw WritingRefused with the lost
    // verdict, and a commit reads the lock back before it writes the head.
    RepositoryLock::Verdict claimWriting(std::string_view deviceName, Date now) noexcept;
    // Renews the claim held; its verdict: mine, or lostTo or lapsed once lost.
    RepositoryLock::Verdict heartbeat(std::string_view deviceName, Date now) noexcept;
    // Removes the lock record only when it is still this claim's.
    void releaseWriting() noexcept;
    // The lock's timing; the product keeps the default, tests shorten it.
    void setWriterLockTiming(WriterLock::Timing timing);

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
    // Whether the index, at a place not known damaged, or the open pack holds the blob.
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
    // Checking for damage and what a repository knows of it: RepositoryDamage.hpp.

    // ----- Reading many blobs (restore)

    // Receives one blob of a batch: its place in the batch, and its plaintext or what
    // reading or opening it threw.
    using BlobReceiver = std::function<void(std::size_t index, std::vector<std::uint8_t> plaintext,
                                            std::exception_ptr error)>;
    // The blobs' plaintexts, each handed to `receive` with its place in `ids` as soon as
    // it is open, in the order they lie in the packs. Neighbours in one pack are read
    // with one range read; a failure touches only the blobs it concerns. Throws nothing
    // of its own.
    void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) const;
    // The bytes the blob takes in its pack, as the index records them; nothing when the
    // index does not hold it. Lets a reader size its reads before making them.
    std::optional<std::uint32_t> storedSize(const BlobID& id) const;
    // Gives a plaintext from blob() or blobs() back once it is used, so that the next
    // blobs are opened into its memory instead of freshly mapped memory.
    void recycle(std::vector<std::uint8_t> plaintext) const;

    // ----- Key files

    // A fresh recovery key, its key file written; the key is stored nowhere else.
    RecoveryKey addRecoveryKey(std::optional<std::string> hint);
    // Writes the key file, replacing one with the same key ID.
    void addKeyFile(const KeyFile& keyFile);
    // Every readable key file, in listing order; a file that does not decode is passed over.
    std::vector<KeyFile> keyFiles() const;
    // Removes the key file with this key ID, under this device's writer claim (the one
    // held, or one claimed as `deviceName` for it); wouldRemoveLastPortableKey when no
    // other portable key would remain, WritingRefused when the claim is refused or its
    // record does not read back.
    void removeKeyFile(const KeyFile& keyFile, std::string_view deviceName);

    // ----- The library's own parts

    // The open pack, the index, the sealing and pack-writing machinery and the pruner's
    // view live behind this face (repository/store/RepositoryState.hpp), so that
    // a caller that only stores, commits and reads never includes them.
    class State;
    State& state() const { return *state_; }

private:
    explicit Repository(std::unique_ptr<State> state);
    // open's work, every request made `within` the opening's deadline; `at` is what the
    // repository keeps.
    static Opened openWithin(std::shared_ptr<Destination> at,
                             const std::shared_ptr<Destination>& within, const RepositoryKeys& keys,
                             const DeviceID& deviceID, std::string appVersion,
                             std::optional<std::uint64_t> rememberedCounter, Access access);

    const std::unique_ptr<State> state_;
};

std::ostream& operator<<(std::ostream& stream, const Repository::Error& error);

}  // namespace tandrel
