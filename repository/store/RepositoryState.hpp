#pragma once
// What lies behind Repository's public face: its state and the helpers that store,
// seal, write, index and prune. Only the repository library's own files include it.

#include "core/util/WorkerPool.hpp"
#include "repository/Repository.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/store/PackWriter.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/store/SpareBuffers.hpp"
#include "repository/store/WriterLock.hpp"
#include "repository/verify/Verification.hpp"

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <unordered_set>

namespace tandrel {

struct SealedCopy;

// Repository's members work on this state directly, as its friend: declared here are
// the state itself, the helpers those members share, and what the library's other
// parts reach through Repository::state().
class Repository::State {
    friend class Repository;

public:
    State(std::shared_ptr<Destination> destination, RepositoryConfig config, RepositoryKeys keys,
          const DeviceID& deviceID, std::string appVersion, HeadRecord head);
    // Stops the hand-overs, then waits for every pack still being written.
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The packs the repository's index files name as they stand now, with those this
    // object indexed from their own contents that no file names yet: what a copy must
    // hold. Read afresh at every call; the object's own view is unchanged.
    std::unordered_set<PackID> packsAsStored() const;
    // The packs this object's index names.
    std::unordered_set<PackID> indexedPacks() const;
    // The head as stored, read and checked.
    HeadRecord storedHead() const;
    // Rebuilds the view from the index files as they are, with every device's damage
    // records, and takes `head` (read before) as this object's. Throws what reading
    // threw; the view is then as it was.
    void reloadAt(HeadRecord head);

    // Runs `work` on pruning's view of this repository. For a sweep (`changing`), the
    // repository's state is held throughout and the writer lock is claimed in
    // `deviceName`; a mark works on a copy of the head and index.
    void pruning(bool changing, std::string_view deviceName,
                 const std::function<void(Pruner::Store&)>& work);

    // The plaintext of a blob at a location, read into and opened in kept buffers.
    std::vector<std::uint8_t> blob(const BlobID& id,
                                   const RepositoryIndex::Location& location) const;
    // The plaintext of a blob at a location; for readers that keep their own index.
    static std::vector<std::uint8_t> blob(const BlobID& id,
                                          const RepositoryIndex::Location& location,
                                          Destination& destination, const BlobCipher& cipher);
    // Reads a blob's sealed bytes into `sealed` and opens them there into `plaintext`;
    // both buffers keep their capacity for a caller that reuses them.
    static void openAt(const BlobID& id, const RepositoryIndex::Location& location,
                       Destination& destination, const BlobCipher& cipher,
                       std::vector<std::uint8_t>& sealed, std::vector<std::uint8_t>& plaintext);

    // RepositoryDamage's work on this state.
    Verification::Report verify(const Verification::Depth& depth, Date now);
    std::unordered_set<PackID> lostPacks() const;
    std::vector<PackID> indexUnindexedPacks(std::string_view deviceName, Date now);
    // Runs `work` under this device's writer claim: the one this object holds already,
    // or one claimed for it and given back after. Throws WritingRefused when refused.
    void underClaim(std::string_view deviceName, Date now, const std::function<void()>& work);

    // Reads the index files of the index folder's listing, or rebuilds the index from the
    // packs when none can be used; a writable object also indexes the packs no index file names,
    // and writes what it rebuilt with its next flush. Everything is listed and read
    // `through` the opening's destination, whose listings share one budget.
    void loadIndex(bool writable, std::vector<RepoPath> listed, Destination& through);
    // Throws configurationMismatch unless the configuration names the keys' repository
    // and its sealing opens the stored blobs; a repository without a readable blob has
    // nothing to compare with and passes.
    void checkConfiguration() const;
    // What the snapshot records and the configuration name as the writing system.
    static std::string hostPlatform();

private:
    bool hasAnyPack(Destination& through) const;
    // Enters sections of packs indexed from their own contents into the index and the
    // next index file. Runs with mutex_ held.
    void awaitIndexFile(std::vector<IndexFile::Section> sections);
    // Builds the index again from the index files as they stand now, with this object's
    // own entries that no file holds yet, never merging them over what it held: a place
    // in a pack another writer removed is gone from it. A pack indexed here from its own
    // contents that a file names now waits for nothing; one no longer on the location
    // was removed by a sweep and leaves. Throws what listing or reading the files threw,
    // and the index stays as it was. Runs with mutex_ held.
    void rebuildView();
    // Of `packs`, those no longer on the location.
    std::unordered_set<PackID> vanished(const std::unordered_set<PackID>& packs) const;
    // Drops the packs from the index and the next index file, so that nothing stored
    // later counts on their blobs. Runs with mutex_ held.
    void forgetPacks(const std::unordered_set<PackID>& packs);
    // Drops the packs from the next index file and from those awaiting one. Runs with
    // mutex_ held.
    void dropUnwritten(const std::unordered_set<PackID>& packs);
    // Learns damage found by a check: kept by this object at once, so that nothing
    // stored from now on counts on it, and recorded in the repository for every later
    // opening. `sound`: packs read whole and found intact, whose older damage a copy
    // has mended. A location that cannot be written has it kept on this computer
    // (DamageKeptHere) until an opening can write it; the sentence for the person when
    // it can be kept nowhere.
    std::optional<std::string> learnDamage(const std::vector<DamagedBlob>& found,
                                           const std::unordered_set<PackID>& sound);
    // Every damage record, read and folded into one, for a writer about to count on
    // what is stored: an opening reads only a bounded number of them.
    KnownDamage readDamageRecords();
    // Forgets the damage of blobs whose bytes opened where a record said they would not,
    // in this object and in the repository's records.
    void forgetOpened(const std::vector<DamagedBlob>& opened);
    // Forgets the damage recorded in packs that are gone, as forgetOpened does.
    void forgetRemovedPacks(const std::unordered_set<PackID>& removed);
    // Stores sealed blobs again, as a sweep does before it removes the damaged pack
    // they were copied from: in new packs written and checked as a backup's are, then
    // an index file naming them once their folders' listings show them. What the new
    // packs take. Runs with mutex_ held.
    std::int64_t storeAgain(const std::vector<SealedCopy>& copies);
    // Whether the index places the blob in a copy not known damaged.
    bool indexesSound(const BlobID& id) const;
    // Removes what lies in tmp/ since an earlier call at least a stale lock's age ago:
    // no writer keeps a staging file that long. Only the lock's holder calls it.
    void discardCrashDebris(Date now) noexcept;
    // Throws WritingRefused once the claim held was lost; nothing without a claim (a
    // copy, or a repository written with no lock at all).
    void stillClaimed() const;
    // The lock read back and renewed before a head is written: throws WritingRefused
    // unless it is still this claim's. Nothing without a claim.
    void confirmClaim();
    // The lock read back and renewed before stored data is removed or rewritten: throws
    // WritingRefused unless it was read and found to be this claim's own, a failed read
    // included. Nothing without a claim.
    void confirmBeforeRemoving();
    // Writes `next`, the head that lists `snapshot`, over head_. A write that fails for
    // a moment is sent again only while the stored head is still head_: one that already
    // lists the snapshot was written, and any other is another writer's, which a repeat
    // would roll back (headChanged). Runs with mutex_ held.
    void writeNextHead(const HeadRecord& next, const SnapshotID& snapshot);
    // Throws writtenNotListed unless the listing of `folder` shows the file: every
    // opening finds a repository's files by listing them, so a server that leaves out
    // what it stores would lose a backup that said it succeeded.
    void checkListed(const RepoPath& folder, const RepoPath& written) const;
    // Both run with mutex_ held.
    void sealOpenPack();
    // Writes the index file of the packs admitted since the last one, after confirming
    // they are kept; a pack that is not is forgotten and its loss thrown (packNotKept).
    void flushPendingIndex();
    void writeIndexFile();
    // The packs admitted since the last look that their folders' listings do not show,
    // or show with another size than was written. Runs with mutex_ held.
    std::unordered_set<PackID> packsNotKept();
    // How writing a pack went: the fault to record, and whether the pack lies in place
    // so that checking it again may still admit it.
    struct PackOutcome {
        std::optional<DestinationHealth::Fault> fault;
        bool inPlace = false;
    };
    // The pack put in place and checked, then entered into the index; a failure
    // records its fault.
    void writeAndVerify(const PackWriter::Finished& pack, PackOutcome& outcome);
    // Puts the pack in place and reads it back; touches no state. A failed read-back
    // names the destination's fault.
    void writeAndCheck(const PackWriter::Finished& pack, PackOutcome& outcome);
    // Puts the pack in place; touches no state.
    void putInPlace(const PackWriter::Finished& pack, PackOutcome& outcome);
    // Reads the pack in place back, a slice at a time into `slice`, and checks it,
    // unless the storage confirmed it keeps the bytes sent;
    // PackFile::Error when it differs. A pack found unsound is removed, so that nothing
    // under packs/ holds it.
    void checkWritten(const PackWriter::Finished& pack, PackOutcome& outcome,
                      std::vector<std::uint8_t>& slice);
    // After a pack failed: one in place is kept to be checked again, the blobs of any
    // other are lost. Rethrows the failure.
    [[noreturn]] void keepFailed(PackWriter::Finished* pack, const PackOutcome& outcome);
    static constexpr std::int64_t readBackSlice = 2 * 1024 * 1024;
    // The SHA-256 of the first `total` bytes of the file at `path`, read back a slice
    // at a time; the last slice is left in `slice`.
    PackID hashOfWritten(const RepoPath& path, std::int64_t total,
                         std::vector<std::uint8_t>& slice);
    // A written and checked pack's blobs enter the index.
    void admit(const PackWriter::Finished& pack);
    // Seals the open pack and has it written on the pack-writing threads, once the
    // pack written before the last one is in place and the packs in flight are few.
    void sealOpenPackInBackground();
    // Waits for every pack being written in the background and admits them in order;
    // a failure keeps its pack among the unwritten packs and is thrown.
    void settlePacksInFlight();
    // Waits for the oldest pack in flight and admits it, as settlePacksInFlight.
    void settleOldestPack();
    // In the index, the open pack or a pack being written.
    bool isHeld(const BlobID& id) const;
    bool inOpenPack(const BlobID& id) const { return openPack_ && openPack_->contains(id); }
    // The open pack, made on the first blob, streaming to the destination.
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

    const std::shared_ptr<Destination> destination_;
    const RepositoryConfig config_;
    const RepositoryKeys keys_;
    const BlobCipher cipher_;
    const DeviceID deviceID_;
    const std::string appVersion_;
    WriterLock writerLock_;
    // Held while a claim is made and its view reloaded, and while a reader follows the
    // stored head, so that neither reloads beside the other.
    std::mutex claiming_;
    // The files seen in tmp/, with when they were first seen.
    std::mutex debrisMutex_;
    std::unordered_map<std::string, Date> debrisSeen_;

    mutable std::mutex mutex_;
    RepositoryIndex index_;
    HeadRecord head_;
    // Pieces of packs on their way to the destination; outlives every pack.
    SpareBuffers pieceBuffers_;
    // Made when the first blob arrives, so that an object that only reads never
    // holds a piece's worth of memory.
    std::unique_ptr<PackWriter> openPack_;
    // How many packs this object opened, up to the number of small first ones.
    std::size_t packsOpened_ = 0;
    Limits limits_;
    // The memory of the last slice read back by a check that commits wait for; let go
    // at commit.
    std::vector<std::uint8_t> readBack_;
    // Sealed blobs on their way into the open pack.
    SpareSealedBuffers sealedBuffers_;
    // Pack ranges read for blobs, and plaintexts a reader gave back: reading is const.
    mutable SpareBuffers readBuffers_;
    mutable SpareBuffers plaintextBuffers_;
    // Packs in place whose blobs were reported stored but whose check failed; checked
    // again before anything else is sealed or committed.
    std::vector<PackWriter::Finished> uncheckedPacks_;
    // The failure that lost blobs already reported stored, before they could be kept:
    // every later commit of the same run throws it, as no snapshot may refer to them.
    // The next run (beginRun) no longer knows them, so it starts without it.
    std::exception_ptr lostBlobs_;
    std::vector<IndexFile::Section> unflushedSections_;
    // The packs admitted since their folders were last listed, with their sizes.
    std::unordered_map<PackID, std::int64_t> unconfirmedPacks_;
    std::int64_t unflushedEntryCount_ = 0;
    // Packs indexed from their own contents that no index file names yet; verification
    // lists them until one does.
    std::unordered_set<PackID> recoveredPacks_;
    // The blobs known damaged where the index placed them, from the repository's damage
    // records and this object's own checks: never counted as held, so a backup stores
    // them again, and a new copy takes their place in the index.
    KnownDamage damage_;
    // Packs the index files name that the opening's whole listing of the pack folders
    // did not show: damage_ counts every blob of theirs as damaged.
    std::unordered_set<PackID> lostPacks_;
    DestinationHealth health_;
    // A full pack written in the background: finished and made ready to send, put in
    // place once its turn comes, then read back, while the next pack fills. Its blobs
    // count as held until it is settled.
    struct PackInFlight {
        std::shared_ptr<PackWriter> writer;
        std::optional<PackWriter::Finished> finished;
        PackOutcome outcome;
        std::promise<void> placing;  // told once the pack is in place, or why not
        std::future<void> placed;
        std::future<void> done;
    };
    // How many packs are put in place at once: as many as the destination finds worth
    // overlapping. Read once, at opening.
    const std::size_t putsAtOnce_;
    // The packs being written, oldest first: those being put in place, one more made
    // ready to go the moment a put ends (finished, its digests worked out), and one
    // more being read back. A pack not yet in place may be held whole in memory (a
    // destination that sends a file in one request gathers it first), so this also
    // bounds a backup's memory: putsAtOnce_ + 2 packs held at most, the open one
    // filling included.
    const std::size_t mostPacksInFlight_;
    // One per put under way.
    std::counting_semaphore<> putTurns_;
    std::deque<std::unique_ptr<PackInFlight>> packsInFlight_;
    std::unique_ptr<WorkerPool> packWriting_;
    // Batches handed over; its thread stops first when the object goes. Made on the
    // first hand-over under a mutex of its own: a reader handing over never waits for
    // the state's mutex, which placing holds while the pack's stream catches up.
    class HandOvers;
    struct HandOversStop {
        void operator()(HandOvers* handOvers) const;
    };
    HandOvers& handOvers();
    std::mutex handOversMade_;
    std::unique_ptr<HandOvers, HandOversStop> handOvers_;
};

}  // namespace tandrel
