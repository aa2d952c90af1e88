#include "repository/replicate/ReplicationRun.hpp"

#include "core/wording/LocalizedText.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/format/RepositoryConfig.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/replicate/CopyChecks.hpp"
#include "repository/replicate/CopyStanding.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>
#include <future>
#include <unordered_set>
#include <utility>

namespace tandrel::ReplicationRun {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Largest = RepositoryFormat::Largest;
using RepositoryFiles::readWhole;

// Records, key and index files copied whole: none is larger than an index file.
constexpr std::int64_t largestCopiedFile = Largest::indexFile;

void writeWhole(std::span<const std::uint8_t> bytes, const RepoPath& path, Destination& on) {
    auto writer = on.openWrite(path);
    writer->write(bytes);
    writer->commit();
}

RepositoryID identityOf(const Bytes& configBytes) {
    const auto config = RepositoryConfig::decode(configBytes);
    const auto identity = config.identity();
    if (!identity) throw RepositoryConfig::Error::malformed("repositoryID");
    return *identity;
}

std::optional<Bytes> readIfPossible(Destination& on, const RepoPath& path) {
    try {
        return readWhole(on, path, largestCopiedFile);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The path of a listed entry rebuilt from its name inside the folder being copied,
// so a listing can never aim a read or a write anywhere else.
std::optional<RepoPath> pathInside(const RepoPath& directory, const RepoPath& entry) {
    if (entry.components().empty()) return std::nullopt;
    return directory.appending(entry.components().back());
}

// Every file the target lacks by name; a file of the same name is never compared.
// Copies the files of `directory` that `to` lacks; returns how many.
std::int64_t copyMissingFiles(const RepoPath& directory, Destination& from, Destination& to) {
    const auto sourceEntries = from.list(directory);
    const auto targetEntries = to.list(directory);
    std::unordered_set<std::string> present;
    for (const auto& entry : targetEntries)
        if (!entry.components().empty()) present.insert(entry.components().back());
    std::int64_t copied = 0;
    for (const auto& entry : sourceEntries) {
        const auto path = pathInside(directory, entry);
        if (!path || present.contains(path->components().back())) continue;
        writeWhole(readWhole(from, *path, largestCopiedFile), *path, to);
        ++copied;
    }
    return copied;
}

// Removes every key file of `to` the primary has not; nothing when the primary lists
// none. Returns how many went.
std::int64_t removeFilesOnlyOn(const RepoPath& directory, Destination& from, Destination& to) {
    std::unordered_set<std::string> kept;
    for (const auto& entry : from.list(directory))
        if (!entry.components().empty()) kept.insert(entry.components().back());
    if (kept.empty()) return 0;
    std::int64_t removed = 0;
    for (const auto& entry : to.list(directory)) {
        const auto path = pathInside(directory, entry);
        if (!path || kept.contains(path->components().back())) continue;
        to.remove(*path);
        ++removed;
    }
    return removed;
}

void copyIfChanged(std::span<const std::uint8_t> bytes, const RepoPath& path, Destination& on) {
    const auto existing = readIfPossible(on, path);
    if (existing && std::equal(existing->begin(), existing->end(), bytes.begin(), bytes.end()))
        return;
    writeWhole(bytes, path, on);
}

// Every file whose whole contents differ, or that the target cannot give.
void copyChangedFiles(const RepoPath& directory, Destination& from, Destination& to) {
    for (const auto& entry : from.list(directory)) {
        const auto path = pathInside(directory, entry);
        if (!path) continue;
        copyIfChanged(readWhole(from, *path, largestCopiedFile), *path, to);
    }
}

// A pack read into `into`, whose memory serves the next one.
void readPackInto(Destination& from, const RepoPath& path, Bytes& into) {
    if (const std::optional<std::int64_t> size = from.size(path); size && *size > Largest::pack)
        throw DestinationError::ioFailed(path, "the file is far larger than any such file");
    from.readInto(path, std::nullopt, into);
}

// Whether the bytes are the whole pack of that name.
bool sound(std::span<const std::uint8_t> bytes, const PackID& pack, const BlobCipher& cipher) {
    try {
        PackReader::check(bytes, pack, cipher);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A pack read from the primary, and checked at once when the location checks its
// copies itself (then the bytes sent are what need checking). A pack the primary no
// longer has is gone: another device's pruning removed it after this device read
// its index.
struct Fetched {
    Bytes bytes;
    std::optional<bool> sound;
    bool gone = false;
};

Fetched fetch(Destination& from, const PackID& pack, Bytes room, bool checkAhead,
              const BlobCipher& cipher) {
    Fetched fetched{std::move(room), std::nullopt};
    try {
        readPackInto(from, RepositoryLayout::pack(pack), fetched.bytes);
    } catch (const DestinationError& error) {
        if (error.kind() != DestinationError::Kind::notFound) throw;
        fetched.gone = true;
        return fetched;
    }
    if (checkAhead) fetched.sound = sound(fetched.bytes, pack, cipher);
    return fetched;
}

// Reads each pack on another thread while the one before it is written, so the
// location's work and the primary's reads overlap; two packs in memory at most.
class PackFeed {
public:
    PackFeed(Destination& from, const std::vector<PackID>& packs, const BlobCipher& cipher)
        : from_(from), packs_(packs), cipher_(cipher) {
        if (!packs_.empty()) start(0, {}, false);
    }
    // The next pack in order; what reading it threw is thrown here.
    Fetched take(bool checkAhead) {
        Fetched current = next_.get();
        if (++taken_ < packs_.size()) start(taken_, std::move(spare_), checkAhead);
        return current;
    }
    // Memory of a pack that is done with, for a later one.
    void giveBack(Bytes bytes) { spare_ = std::move(bytes); }

private:
    void start(std::size_t index, Bytes room, bool checkAhead) {
        next_ = std::async(std::launch::async, fetch, std::ref(from_), packs_[index],
                           std::move(room), checkAhead, std::cref(cipher_));
    }
    Destination& from_;
    const std::vector<PackID>& packs_;
    const BlobCipher& cipher_;
    std::future<Fetched> next_;
    Bytes spare_;
    std::size_t taken_ = 0;
};

// Writes a pack and checks what the location now holds. Where the location checks its
// stored copy against the pack's name (the SHA-256 of its bytes) itself, the bytes sent
// are checked here: the stored copy then has the same bytes. Otherwise it is read back.
// Returns whether the location holds the pack, and whether it checked it itself.
std::pair<bool, bool> copyPack(const Fetched& fetched, const PackID& pack, const RepoPath& path,
                               Destination& to, Bytes& readBack, const BlobCipher& cipher) {
    const StoredCheck stored = to.writeChecked(path, fetched.bytes, pack.bytes());
    switch (stored) {
        case StoredCheck::differs:
            return {false, true};
        case StoredCheck::matches:
            return {fetched.sound.value_or(false) || sound(fetched.bytes, pack, cipher), true};
        case StoredCheck::notChecked:
            break;
    }
    readPackInto(to, path, readBack);
    return {sound(readBack, pack, cipher), false};
}

// What the copy holds for certain: each pack it lists that its record names, and each
// listed pack the record leaves out, read and checked now. A pack that cannot be read
// whole counts as absent, so it is copied again, unless the copy is out of reach.
struct CopyPacks {
    std::unordered_set<PackID> held;
    std::optional<std::unordered_set<PackID>> recorded;  // the record as it stood
};

CopyPacks packsOnCopy(Destination& to, const RepositoryKeys& keys, const BlobCipher& cipher) {
    CopyPacks packs{{}, CopyChecks::recordedPacks(to, keys, cipher)};
    std::vector<PackID> unchecked;
    for (const PackID& pack : CopyChecks::listedPacks(to)) {
        if (packs.recorded && packs.recorded->contains(pack)) {
            packs.held.insert(pack);
        } else {
            unchecked.push_back(pack);
        }
    }
    Bytes bytes;
    for (const PackID& pack : unchecked) {
        try {
            readPackInto(to, RepositoryLayout::pack(pack), bytes);
        } catch (const DestinationError& error) {
            if (error.kind() == DestinationError::Kind::unavailable) throw;
            continue;
        }
        if (sound(bytes, pack, cipher)) packs.held.insert(pack);
    }
    return packs;
}

std::vector<PackID> packsToCopy(const std::unordered_set<PackID>& primary,
                                const std::unordered_set<PackID>& held) {
    std::vector<PackID> sorted;
    for (const PackID& pack : primary)
        if (!held.contains(pack)) sorted.push_back(pack);
    // Byte order is the order of the hexadecimal names.
    std::sort(sorted.begin(), sorted.end(),
              [](const PackID& a, const PackID& b) { return a.bytes() < b.bytes(); });
    return sorted;
}

// How many times an update looks again at the primary's index files for packs that
// another writer's sweep added while it copied.
constexpr int catchUpRounds = 3;

// Copies packs into the copy, each read on another thread while the one before it is
// written; what arrived intact joins `present`, what the primary no longer has joins
// `gone`, and what arrived damaged joins the report's failures.
struct PackCopying {
    PackCopying(Destination& primary, Destination& to, const BlobCipher& cipher,
                std::stop_token stop, ReplicationReport& report,
                std::unordered_set<PackID>& present)
        : primary(primary),
          to(to),
          cipher(cipher),
          stop(std::move(stop)),
          report(report),
          present(present) {}

    Destination& primary;
    Destination& to;
    const BlobCipher& cipher;
    std::stop_token stop;
    ReplicationReport& report;
    std::unordered_set<PackID>& present;
    std::unordered_set<PackID> gone;
    bool stopped = false;
    Bytes readBack;
    bool checkAhead = false;

    void copy(const std::vector<PackID>& packs) {
        // The same memory serves every pack of the call.
        PackFeed feed(primary, packs, cipher);
        for (const PackID& pack : packs) {
            // A program that is ending lets the copy go between two packs.
            if (stop.stop_requested()) {
                stopped = true;
                return;
            }
            Fetched fetched = feed.take(checkAhead);
            if (fetched.gone) {
                gone.insert(pack);
                feed.giveBack(std::move(fetched.bytes));
                continue;
            }
            const auto [held, checkedThere] =
                copyPack(fetched, pack, RepositoryLayout::pack(pack), to, readBack, cipher);
            checkAhead = checkedThere;
            const auto size = static_cast<std::int64_t>(fetched.bytes.size());
            feed.giveBack(std::move(fetched.bytes));
            if (!held) {
                // Left on the location as it arrived; the next run copies it again.
                report.failedObjects.push_back(pack);
                continue;
            }
            report.packsCopied += 1;
            report.bytesCopied += size;
            present.insert(pack);
        }
    }
    // The packs no further round need copy: held, gone from the primary (a pack an index
    // file names that is not there is the primary's loss, not the copy's), or failed.
    std::unordered_set<PackID> heldOrGone() const {
        std::unordered_set<PackID> done = present;
        done.insert(gone.begin(), gone.end());
        done.insert(report.failedObjects.begin(), report.failedObjects.end());
        return done;
    }
};

// Whether the copy holds the record of every backup in `snapshots`.
bool snapshotRecordsHeld(Destination& copy, const std::vector<UUID>& snapshots) {
    std::unordered_set<std::string> names;
    for (const RepoPath& entry : copy.list(RepositoryLayout::snapshotsDirectory()))
        if (!entry.components().empty()) names.insert(entry.components().back());
    return std::all_of(snapshots.begin(), snapshots.end(), [&](const UUID& id) {
        return names.contains(RepositoryLayout::snapshot(SnapshotID(id)).components().back());
    });
}

void writeReplicaState(Destination& to, const RepositoryKeys& keys, const BlobCipher& cipher,
                       Date now, const std::vector<UUID>& snapshots,
                       const std::unordered_set<PackID>& packs) {
    const bool verified = to.capabilities().remoteVerification;
    ReplicaStateRecord record;
    record.replicaID = to.id().value();
    record.kind = std::string(ReplicaStateRecord::kindText(to.kind()));
    record.lastSyncAt = now;
    record.holdsSnapshots = snapshots;
    record.holdsPacksDigest = Replicator::digest(packs);
    record.durability =
        std::string(verified ? ReplicaStateRecord::verified : ReplicaStateRecord::writtenLocally);
    if (verified) record.lastVerifiedAt = now;
    writeWhole(SignedFile::seal(record, keys, cipher), RepositoryLayout::replicaState(to.id()), to);
}

// The copy's head, when it reads and opens. A copy head that does not open is no state
// of this backup and is written over, as before; an unavailable copy is thrown.
std::optional<HeadRecord> headIfItOpens(Destination& on, const RepositoryKeys& keys,
                                        const BlobCipher& cipher) {
    try {
        return SignedFile::open<HeadRecord>(readWhole(on, RepositoryLayout::head(), Largest::head),
                                            keys, cipher);
    } catch (const DestinationError& error) {
        if (error.kind() == DestinationError::Kind::unavailable) throw;
    } catch (const StorageServiceFailure& error) {
        if (error.mayPass()) throw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The primary's head as stored, and as opened when it opens with the keys.
struct PrimaryHead {
    Bytes bytes;
    std::optional<HeadRecord> record;
};

PrimaryHead primaryHeadOf(Destination& primary, const RepositoryKeys& keys,
                          const BlobCipher& cipher) {
    PrimaryHead head{readWhole(primary, RepositoryLayout::head(), Largest::head), std::nullopt};
    try {
        head.record = SignedFile::open<HeadRecord>(head.bytes, keys, cipher);
    } catch (const std::exception&) {
        // Whoever writes the head over the copy's opens it again and reports this.
    }
    return head;
}

// Read before anything else is written: what the copy holds decides whether the
// primary's list, keys and head may go over it at all. A primary that went back from
// the copy (an older head, or backups only the copy names that no removal of the
// primary named) is refused, so that neither its list nor its key files replace the
// copy's newer ones. Returns the copy's head as it stood, when it opens.
std::optional<HeadRecord> copyHeadUnlessMainWentBack(Destination& primary,
                                                     const std::optional<HeadRecord>& primaryHead,
                                                     Destination& to, const RepositoryKeys& keys,
                                                     const BlobCipher& cipher,
                                                     const RepositoryID& repository) {
    std::optional<HeadRecord> copyHead = headIfItOpens(to, keys, cipher);
    if (copyHead && primaryHead &&
        CopyStanding::judge(primary, *primaryHead, *copyHead, keys, cipher).mainWentBack())
        throw Replicator::Error::primaryOlder(repository);
    return copyHead;
}

}  // namespace

ReplicationReport replicate(const ReplicationPrimary& from, Destination& to,
                            const RepositoryKeys& keys, Date now, const ReadMeWriter& refreshReadMe,
                            std::stop_token stop) {
    Destination& primary = from.destination;
    const BlobCipher cipher(keys, BlobCipher::Sealing::nonceFromStoredBytes);

    const Bytes configBytes =
        readWhole(primary, RepositoryLayout::configFile(), Largest::configuration);
    const RepositoryID expected = identityOf(configBytes);
    if (to.exists(RepositoryLayout::configFile())) {
        const RepositoryID found =
            identityOf(readWhole(to, RepositoryLayout::configFile(), Largest::configuration));
        if (found != expected) throw Replicator::Error::foreignRepository(expected, found);
    } else {
        writeWhole(configBytes, RepositoryLayout::configFile(), to);
    }

    const auto [primaryHead, primaryRecord] = primaryHeadOf(primary, keys, cipher);
    const std::vector<UUID> primarySnapshots =
        primaryRecord ? primaryRecord->snapshots : std::vector<UUID>{};

    if (!to.exists(RepositoryLayout::head())) {
        const HeadRecord empty(0, {}, now, Bytes(16, 0));
        writeWhole(SignedFile::seal(empty, keys, cipher), RepositoryLayout::head(), to);
    }
    // The backups the copy's head named before, so that the report counts those it
    // names now and did not (records copied by an earlier run that stopped count too).
    const std::optional<HeadRecord> copyBefore =
        copyHeadUnlessMainWentBack(primary, primaryRecord, to, keys, cipher, expected);

    ReplicationReport report;
    report.keysRemoved = removeFilesOnlyOn(RepositoryLayout::keysDirectory(), primary, to);
    copyMissingFiles(RepositoryLayout::keysDirectory(), primary, to);

    // Neither side's packs are read to learn what they hold: the primary's index files
    // name its packs, and the copy's listing and record name the packs it holds.
    const std::unordered_set<PackID> primaryPacks = from.packsFor(primarySnapshots);
    const CopyPacks onCopy = packsOnCopy(to, keys, cipher);
    const std::vector<PackID> toCopy = packsToCopy(primaryPacks, onCopy.held);

    std::unordered_set<PackID> present = onCopy.held;
    PackCopying copying(primary, to, cipher, stop, report, present);
    copying.copy(toCopy);
    // Recorded before the other files, so a run that fails later keeps what it checked.
    std::optional<std::unordered_set<PackID>> recorded = onCopy.recorded;
    const auto recordChecked = [&] {
        if (recorded != present) CopyChecks::record(to, present, now, keys, cipher);
        recorded = present;
    };
    recordChecked();
    if (copying.stopped) throw Replicator::Error::stopped(expected);

    copyMissingFiles(RepositoryLayout::indexDirectory(), primary, to);
    copyMissingFiles(RepositoryLayout::snapshotsDirectory(), primary, to);
    // Every pack the index files named when the head was read is on the copy, unless
    // one went from the primary meanwhile: another writer's sweep may have moved its
    // blobs into new packs, without a new head. Then the index files as they stand now
    // decide what the copy must hold, and what they name that it lacks is copied too,
    // a few rounds at most. (New packs of a backup still running elsewhere need no
    // round: no head this update writes names them.)
    bool settled = copying.gone.empty();
    for (int round = 0; round < catchUpRounds && !settled && !copying.stopped; ++round) {
        const std::vector<PackID> lacking =
            packsToCopy(from.packsFor(primarySnapshots), copying.heldOrGone());
        if (lacking.empty()) {
            settled = true;
            break;
        }
        copying.copy(lacking);
        copyMissingFiles(RepositoryLayout::indexDirectory(), primary, to);
    }
    recordChecked();
    if (copying.stopped) throw Replicator::Error::stopped(expected);
    copyChangedFiles(RepositoryLayout::holdsDirectory(), primary, to);
    if (const auto retention = readIfPossible(primary, RepositoryLayout::retentionSetting()))
        copyIfChanged(*retention, RepositoryLayout::retentionSetting(), to);

    const auto headNow = readIfPossible(primary, RepositoryLayout::head());
    const bool movedYet = !headNow || *headNow != primaryHead;
    // The head goes last, and only when the copy restores every backup it names: every
    // pack arrived intact, the packs the index files name are all there, and each backup
    // the head names has its record there. A pack that went from the primary while the
    // head moved may be one of a backup another writer let go meanwhile, which the head
    // read at the start still names: that head waits for the next update.
    // A primary head that does not open is reported here, before it could go over the
    // copy's.
    const HeadRecord headRecord =
        primaryRecord ? *primaryRecord : SignedFile::open<HeadRecord>(primaryHead, keys, cipher);
    const bool headWritten = report.failedObjects.empty() && settled &&
                             (!movedYet || copying.gone.empty()) &&
                             snapshotRecordsHeld(to, headRecord.snapshots);
    std::vector<UUID> copySnapshots;
    if (headWritten) {
        writeWhole(primaryHead, RepositoryLayout::head(), to);
        copySnapshots = headRecord.snapshots;
    } else {
        const Bytes kept = readWhole(to, RepositoryLayout::head(), Largest::head);
        copySnapshots = SignedFile::open<HeadRecord>(kept, keys, cipher).snapshots;
    }

    const std::unordered_set<UUID> named =
        copyBefore
            ? std::unordered_set<UUID>(copyBefore->snapshots.begin(), copyBefore->snapshots.end())
            : std::unordered_set<UUID>();
    report.snapshotsCopied = static_cast<std::int64_t>(
        std::count_if(copySnapshots.begin(), copySnapshots.end(),
                      [&](const UUID& id) { return !named.contains(id); }));
    // What the primary's own removal let go from the copy's list is a change too.
    const std::unordered_set<UUID> namedNow(copySnapshots.begin(), copySnapshots.end());
    report.snapshotsLetGo = static_cast<std::int64_t>(std::count_if(
        named.begin(), named.end(), [&](const UUID& id) { return !namedNow.contains(id); }));

    writeReplicaState(to, keys, cipher, now, copySnapshots, present);
    CopyStanding::removeEarlierStates(to, RepositoryLayout::replicaState(to.id()));

    const auto headAtEnd = readIfPossible(primary, RepositoryLayout::head());
    const bool unchanged = headAtEnd && *headAtEnd == primaryHead;

    refreshReadMe(to, from.appVersion);

    report.packsAlreadyPresent = static_cast<std::int64_t>(primaryPacks.size() - toCopy.size());
    report.isCurrent = headWritten && unchanged;
    // A primary still moving under the update leaves the copy behind, not failed.
    report.sourceAdvancedDuringRun = !unchanged || (report.failedObjects.empty() && !headWritten);
    return report;
}

namespace {

// The primary's pack files that the location lacks, and their size, without reading a
// pack on either side: the primary's index files name its packs, and a pack the location
// lists counts as held unless the location's record of checked packs leaves it out (a
// verification of the copy found it damaged, or no update has checked it yet). A pack
// the primary itself no longer has is no copy's to hold. The location's packs are only
// a discount: when they cannot be listed it counts as holding none.
struct Pending {
    std::int64_t packs = 0;
    std::int64_t bytes = 0;
};

Pending pendingPacks(Destination& location, const ReplicationPrimary& primary,
                     const std::vector<UUID>& primarySnapshots, const RepositoryKeys& keys,
                     const BlobCipher& cipher) {
    const auto primaryPacks = primary.packsFor(primarySnapshots);
    std::unordered_set<PackID> held;
    try {
        held = CopyChecks::listedPacks(location);
        if (const auto recorded = CopyChecks::recordedPacks(location, keys, cipher))
            std::erase_if(held, [&](const PackID& pack) { return !recorded->contains(pack); });
    } catch (const std::exception&) {
        held.clear();
    }
    Pending pending;
    for (const PackID& pack : primaryPacks) {
        if (held.contains(pack)) continue;
        std::optional<std::int64_t> size;
        try {
            size = primary.destination.size(RepositoryLayout::pack(pack));
        } catch (const std::exception&) {
            // Counted, its size unknown: a pack that cannot be asked about is not held.
            size = 0;
        }
        if (!size) continue;
        pending.packs += 1;
        pending.bytes += *size;
    }
    return pending;
}

std::int64_t pendingBytes(Destination& location, const ReplicationPrimary& primary,
                          const std::vector<UUID>& primarySnapshots, const RepositoryKeys& keys,
                          const BlobCipher& cipher) {
    return pendingPacks(location, primary, primarySnapshots, keys, cipher).bytes;
}

std::optional<Date> lastSnapshotAt(Destination& location, const HeadRecord& head,
                                   const RepositoryKeys& keys, const BlobCipher& cipher) {
    if (head.snapshots.empty()) return std::nullopt;
    try {
        const auto bytes =
            readWhole(location, RepositoryLayout::snapshot(SnapshotID(head.snapshots.back())),
                      Largest::snapshot);
        return SignedFile::open<SnapshotRecord>(bytes, keys, cipher).createdAt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DestinationStatus statusOf(Destination& location, const ReplicationPrimary& against,
                           const std::vector<UUID>& primarySnapshots, const RepositoryKeys& keys,
                           const BlobCipher& cipher) {
    if (!location.exists(RepositoryLayout::configFile())) return DestinationStatus::empty();
    const RepositoryID found =
        identityOf(readWhole(location, RepositoryLayout::configFile(), Largest::configuration));
    if (found != keys.repositoryID()) return DestinationStatus::foreign(found);

    if (!location.exists(RepositoryLayout::head())) {
        return DestinationStatus::behind(
            static_cast<std::int64_t>(primarySnapshots.size()),
            pendingBytes(location, against, primarySnapshots, keys, cipher), std::nullopt);
    }
    const auto head = SignedFile::open<HeadRecord>(
        readWhole(location, RepositoryLayout::head(), Largest::head), keys, cipher);

    const std::unordered_set<UUID> primarySet(primarySnapshots.begin(), primarySnapshots.end());
    const std::unordered_set<UUID> remoteSet(head.snapshots.begin(), head.snapshots.end());
    const auto lacking = std::count_if(primarySet.begin(), primarySet.end(),
                                       [&](const UUID& id) { return !remoteSet.contains(id); });
    const auto extra = std::count_if(remoteSet.begin(), remoteSet.end(),
                                     [&](const UUID& id) { return !primarySet.contains(id); });
    const auto lastAt = lastSnapshotAt(location, head, keys, cipher);

    // Backups the copy names that the primary's own removal records name are dropped
    // from its head by the next update. A primary whose head is older than the copy's,
    // or that lacks backups no removal named, went back to an older state of itself:
    // that waits for the person, whatever else differs.
    const auto primaryHead = SignedFile::open<HeadRecord>(
        readWhole(against.destination, RepositoryLayout::head(), Largest::head), keys, cipher);
    const auto judgement =
        CopyStanding::judge(against.destination, primaryHead, head, keys, cipher);
    if (judgement.mainWentBack()) return DestinationStatus::ahead(judgement.heldOnlyThere);
    const bool keysDiffer = !CopyStanding::sameKeyFiles(against.destination, location);
    // The same list is not enough: another writer's sweep moves blobs into new packs
    // without a new head, and a copy lacking them restores its backups only in part.
    const Pending pending = pendingPacks(location, against, primarySnapshots, keys, cipher);
    if (lacking > 0 || extra > 0 || keysDiffer || pending.packs > 0)
        return DestinationStatus::outOfStep(lacking, pending.bytes, lastAt, extra, keysDiffer);
    return DestinationStatus::current(static_cast<std::int64_t>(remoteSet.size()), lastAt);
}

}  // namespace

std::int64_t mirrorKeys(Destination& from, Destination& to, const RepositoryKeys& keys) {
    const RepositoryID expected =
        identityOf(readWhole(from, RepositoryLayout::configFile(), Largest::configuration));
    const RepositoryID found =
        identityOf(readWhole(to, RepositoryLayout::configFile(), Largest::configuration));
    if (found != expected) throw Replicator::Error::foreignRepository(expected, found);
    const BlobCipher cipher(keys, BlobCipher::Sealing::nonceFromStoredBytes);
    copyHeadUnlessMainWentBack(from, primaryHeadOf(from, keys, cipher).record, to, keys, cipher,
                               expected);
    const std::int64_t removed = removeFilesOnlyOn(RepositoryLayout::keysDirectory(), from, to);
    copyMissingFiles(RepositoryLayout::keysDirectory(), from, to);
    return removed;
}

DestinationStatus inspect(Destination& location, const ReplicationPrimary& against,
                          const std::vector<UUID>& primarySnapshots, const RepositoryKeys& keys,
                          const Presenter& sentence) {
    const BlobCipher cipher(keys, BlobCipher::Sealing::nonceFromStoredBytes);
    try {
        return statusOf(location, against, primarySnapshots, keys, cipher);
    } catch (const DestinationError& error) {
        switch (error.kind()) {
            case DestinationError::Kind::unavailable:
                return DestinationStatus::notReachable(localized("not connected"));
            case DestinationError::Kind::notFound:
                return DestinationStatus::empty();
            default:
                return DestinationStatus::unreadable(sentence(error));
        }
    } catch (const StorageServiceFailure& error) {
        // A server that does not answer now is out of reach, not unreadable: the next
        // update tries it again.
        if (error.mayPass()) return DestinationStatus::notReachable(sentence(error));
        return DestinationStatus::unreadable(sentence(error));
    } catch (const std::exception& error) {
        return DestinationStatus::unreadable(sentence(error));
    }
}

}  // namespace tandrel::ReplicationRun
