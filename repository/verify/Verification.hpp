#pragma once
// What a verification of a repository's packs asks for and what it found. A damaged
// pack carries a reason in plain words and, filled in by damage attribution, the
// snapshots, files and folders it touches. Nothing here is stored.

#include "core/model/Identifiers.hpp"
#include "core/util/Clock.hpp"
#include "core/util/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace tandrel::Verification {

// The most example file paths kept per damaged pack.
inline constexpr std::size_t exampleFileLimit = 20;

class Depth {
public:
    enum class Kind { sampling, deep };

    // A share of the packs, at least one; the scheduled check asks for 0.05.
    static Depth sampling(double fraction) { return Depth(Kind::sampling, fraction); }
    // Every pack.
    static Depth deep() { return Depth(Kind::deep, 0); }

    Kind kind() const { return kind_; }
    double fraction() const { return fraction_; }  // sampling

    // Fractions compare as numbers, so a NaN fraction equals nothing.
    friend bool operator==(const Depth& left, const Depth& right) {
        if (left.kind_ != right.kind_) return false;
        return left.kind_ == Kind::deep || left.fraction_ == right.fraction_;
    }

private:
    Depth(Kind kind, double fraction) : kind_(kind), fraction_(fraction) {}
    Kind kind_;
    double fraction_;
};

std::ostream& operator<<(std::ostream& stream, const Depth& depth);

// One damaged pack.
struct Damage {
    PackID pack;
    std::string reason;
    // Filled by damage attribution.
    std::vector<SnapshotID> affectedSnapshots;
    std::vector<std::string> affectedFiles;  // at most exampleFileLimit
    // Without the cap; the files below a folder whose listing is lost count too,
    // though no example can name them.
    std::int64_t affectedFileCount = 0;
    std::vector<std::string> unreachableSubtrees;
    // Those of affectedSnapshots in which a folder's listing is lost, in head order:
    // they cannot be restored whole.
    std::vector<SnapshotID> snapshotsLosingFolders;
    // The pack's blobs, as the index places them, that do not open: all of them for a
    // pack that does not read, none when only the pack's framing is damaged. Nothing
    // when not known blob by blob, and then every blob of the pack counts as lost.
    std::optional<std::vector<BlobID>> damagedBlobs;

    Damage(PackID pack, std::string reason) : pack(pack), reason(std::move(reason)) {}
    friend bool operator==(const Damage&, const Damage&) = default;
};

// A snapshot of the head that cannot be restored whole from what the index names.
struct SnapshotProblem {
    SnapshotID snapshot;
    std::string reason;
    friend bool operator==(const SnapshotProblem&, const SnapshotProblem&) = default;
};

// A version of the head holding files recorded with a size and none of their content,
// as releases before this one could record a file moved, saved over or removed while
// the backup read it: a restore names each of them as not put back.
struct ContentNotStored {
    SnapshotID snapshot;
    std::uint64_t files = 0;
    friend bool operator==(const ContentNotStored&, const ContentNotStored&) = default;
};

struct Report {
    Depth depth = Depth::deep();
    std::int64_t packsChecked = 0;  // missing packs plus packs read and checked
    std::int64_t packsTotal = 0;    // distinct packs the index names
    std::uint64_t bytesRead = 0;    // packs read whole, those that then failed included
    std::vector<Damage> damaged;    // missing packs first, then in checking order
    // Packs that fail their check, yet cost no file: each blob of theirs known damaged
    // was stored again in another pack, which the index reads instead, and every other
    // blob the index places there opens. Damage mended, not damage; in checking order,
    // without attribution.
    std::vector<Damage> mended;
    // The head's snapshots whose record or trees do not read, or that reach a blob the
    // index places in no pack, in head order. A sampled check names only those whose
    // folder listing lies in a damaged pack it read.
    std::vector<SnapshotProblem> unreadableSnapshots;
    // Deep only: packs on the location that no index file names, also those indexed
    // from their own contents that wait for the next index file. Alone they are no
    // damage (a backup that stopped before its commit leaves such packs), but they may
    // hold what an unreadable snapshot lacks.
    std::vector<PackID> unindexedPacks;
    // Deep only: those of unindexedPacks that a snapshot of the head reaches through
    // the index, so an index file naming them was lost: they were indexed again from
    // their own contents, or the snapshots would not restore.
    std::vector<PackID> unindexedInUse;
    // Deep only: the versions holding files whose content was never stored, in head
    // order. No damage: nothing stored was lost, and nothing can bring those back.
    std::vector<ContentNotStored> contentNotStored;
    // The packs read whole that passed every check, in checking order.
    std::vector<PackID> intactPacks;
    // Said when the damage found could be recorded neither in the repository nor on
    // this computer, so the next opening will not know it: the sentence for the person.
    std::optional<std::string> damageNotKept;
    Date startedAt;
    Date finishedAt;

    bool isHealthy() const { return damaged.empty() && unreadableSnapshots.empty(); }
    bool isFullyVerified() const { return isHealthy() && packsChecked == packsTotal; }
    double duration() const { return finishedAt.timeIntervalSince(startedAt); }
};

// How many of `candidates` packs a depth checks: all for deep; for sampling the
// product rounded up, at least one, at most all. A fraction that is not a number
// checks all of them, since a caller's slip should never check less.
std::size_t sampleSize(std::size_t candidates, const Depth& depth);

// The packs a depth checks, drawn from the secure random source when it checks
// fewer than all, so the storage cannot tell in advance which packs will be read.
std::vector<PackID> choosePacks(std::vector<PackID> candidates, const Depth& depth);

// What a verification reads of a repository.
class Packs {
public:
    virtual ~Packs() = default;
    // The distinct packs the index names.
    virtual std::unordered_set<PackID> known() = 0;
    // The packs on the location; throws when it cannot be listed.
    virtual std::vector<PackID> present() = 0;
    // A pack file whole; throws when it does not read.
    virtual std::vector<std::uint8_t> read(const PackID& pack) = 0;
    // Throws unless the bytes are an intact pack of that name.
    virtual void check(std::span<const std::uint8_t> bytes, const PackID& pack) = 0;
    // Of the blobs the index places in a pack that failed its check, those that do not
    // open from `bytes` where the index places them; empty bytes for a pack that does
    // not read. Each blob is sealed on its own, so one bad byte costs only its blob.
    virtual std::vector<BlobID> unopenedBlobs(std::span<const std::uint8_t> bytes,
                                              const PackID& pack) = 0;
    // The damages with their attribution filled in.
    virtual std::vector<Damage> attribute(std::vector<Damage> damages) = 0;
    // The blobs of a pack known damaged there that the index now places in another
    // pack: stored again since, so what they held is not lost.
    virtual std::vector<BlobID> storedElsewhere(const PackID&) { return {}; }
    // The head's snapshots that cannot be restored whole: every record and every tree
    // they reach is read, and every blob they reach looked up in the index.
    virtual std::vector<SnapshotProblem> snapshotProblems() = 0;
    // Packs the index names that no index file names yet: indexed from their own
    // contents since no index file named them.
    virtual std::unordered_set<PackID> awaitingIndexFile() { return {}; }
    // Once snapshotProblems() ran: those of awaitingIndexFile() that the snapshots reach.
    virtual std::unordered_set<PackID> awaitingAndReached() { return {}; }
    // Once snapshotProblems() ran: the versions holding files whose content was never
    // stored, with how many each holds, in head order.
    virtual std::vector<ContentNotStored> contentNotStored() { return {}; }
};

// Checks the packs a depth chooses, one at a time, after reporting every pack the
// index names that is not on the location; a deep check also reads every snapshot of
// the head, names the packs no index file names and the versions holding files whose
// content was never stored. A pack that does not read or fails its
// check is damage, unless every blob of it that does not open was stored again
// elsewhere (mended); a failing listing or attribution, and a storage failure
// (isStorageFailure) while reading, end the verification.
Report verify(const Depth& depth, Date now, Packs& packs, const Clock& clock = Clock::system());

// Why a pack counts as damaged, from the error met reading or checking it.
std::string describe(const std::exception_ptr& error);

// Whether an error met reading says the storage could not give the bytes now (a
// failing server or network) rather than that the bytes are damaged: such an error
// ends the verification unfinished and marks nothing.
bool isStorageFailure(const std::exception_ptr& error);

}  // namespace tandrel::Verification
