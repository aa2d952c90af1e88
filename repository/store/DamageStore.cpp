#include "repository/store/DamageStore.hpp"

#include "core/util/Hex.hpp"
#include "core/util/WorkerPool.hpp"
#include "core/wording/LocalizedText.hpp"
#include "repository/Repository.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/FilesReadAhead.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>
#include <functional>
#include <optional>

namespace tandrel {

DamageStore::NotKept::NotKept(const std::string& why)
    : sentence_(localized(
          "The damage found could not be noted for the next start: the backup's location "
          "took no record of it, and this computer could not keep one either (%@). Until it "
          "can, check this backup again after each start, before a backup runs.",
          {why})) {}

namespace {

// A record's name gives the moment it was written, in milliseconds since 1970. One named
// more than this far past the reader's clock is no recent writer's: read after the rest.
constexpr std::uint64_t mostAheadMilliseconds = 24ull * 60 * 60 * 1000;

// The identifier a record's name gives: every writer names a record by the 32
// hexadecimal digits of its identifier; nothing for any other name.
std::optional<UUID> identifierNamed(const RepoPath& path) {
    const std::string& name = path.components().back();
    const auto bytes = Hex::decode(
        std::string_view(name).substr(0, name.size() - RepositoryLayout::damageSuffix.size()));
    if (!bytes || bytes->size() != UUID::Bytes{}.size()) return std::nullopt;
    UUID::Bytes id{};
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return UUID(id);
}

// The most bytes a record of this name holds; nothing when no record is so named. A
// name that orders by time is of a writer that bounds its records; any other identifier
// is an earlier version's, which bounded them only by what a reader takes.
std::optional<std::int64_t> largestNamed(const RepoPath& path) {
    const std::optional<UUID> id = identifierNamed(path);
    if (!id) return std::nullopt;
    return DamageRecord::orderOf(*id) ? DamageStore::largestWritten
                                      : RepositoryFormat::Largest::damage;
}

// The time a record's name orders by; 0 for a name of an earlier version's (random), one
// that is no identifier, or one dated far past `now` (nothing a writer's clock gives).
std::uint64_t orderOf(const RepoPath& path, std::uint64_t now) {
    const std::optional<UUID> id = identifierNamed(path);
    const std::uint64_t order = id ? DamageRecord::orderOf(*id).value_or(0) : 0;
    return order > now + mostAheadMilliseconds ? 0 : order;
}

std::uint64_t millisecondsNow() {
    return static_cast<std::uint64_t>(std::max(0.0, Date::repositoryNow().unixTime() * 1000.0));
}

}  // namespace

DamageStore::Loaded DamageStore::load(std::size_t mostFiles) {
    Loaded loaded;
    std::vector<Candidate> records;
    for (ListedFile& entry : destination_.listSized(RepositoryLayout::damageDirectory())) {
        if (entry.path.components().empty() ||
            !entry.path.components().back().ends_with(RepositoryLayout::damageSuffix))
            continue;
        // What can be no record is known without reading it, so that whatever was planted
        // there costs no read, at an opening or at a claim.
        const std::optional<std::int64_t> largest = largestNamed(entry.path);
        if (!largest || (entry.size && *entry.size > *largest)) {
            loaded.notRecords.push_back(std::move(entry.path));
            continue;
        }
        records.push_back({std::move(entry.path), *largest});
    }
    if (records.size() > mostFiles) {
        // The newest first: each folds in what its writer read before it.
        const std::uint64_t now = millisecondsNow();
        std::stable_sort(records.begin(), records.end(),
                         [now](const Candidate& a, const Candidate& b) {
                             return orderOf(a.path, now) > orderOf(b.path, now);
                         });
    }
    // Entries that are not records do not count among the records read: the next ones
    // are read in their place, up to a bound, so that what an opening costs stays
    // bounded whatever was planted there.
    const std::size_t mostPassedOver =
        mostFiles == everyRecord ? everyRecord : mostFiles * passedOverPerRecord;
    std::size_t next = 0;
    std::size_t passedOver = 0;
    while (next < records.size() && loaded.files.size() < mostFiles &&
           passedOver < mostPassedOver) {
        const std::size_t count = std::min(records.size() - next, mostFiles - loaded.files.size());
        const std::vector<Candidate> batch(
            records.begin() + static_cast<std::ptrdiff_t>(next),
            records.begin() + static_cast<std::ptrdiff_t>(next + count));
        next += count;
        const std::size_t before = loaded.files.size();
        readRecords(batch, loaded);
        passedOver += count - (loaded.files.size() - before);
    }
    loaded.unread = records.size() - next;
    for (DamageKeptHere::Kept& kept :
         DamageKeptHere::load(keys_.repositoryID(), destination_.place(),
                              RepositoryFormat::Largest::damage, mostFiles)) {
        try {
            loaded.damage.add(SignedFile::open<DamageRecord>(kept.sealed, keys_, cipher_).blobs);
            loaded.keptHere.push_back(std::move(kept));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Not a record of this repository's: passed over, left where it is.
        }
    }
    return loaded;
}

void DamageStore::readRecords(const std::vector<Candidate>& records, Loaded& loaded) {
    // The size is asked first where the listing stated none, so that a file larger than
    // any record of its name is never read; a folder, a pipe, a device or a link is
    // refused by the read itself.
    std::vector<RepoPath> paths;
    std::vector<std::int64_t> largest;
    for (const Candidate& record : records) {
        paths.push_back(record.path);
        largest.push_back(record.largest);
    }
    FilesReadAhead reads(destination_, paths, std::move(largest));
    for (const Candidate& record : records) {
        const RepoPath& path = record.path;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = reads.next();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const StorageServiceFailure& failure) {
            // A server that cannot answer now would forget real damage for this opening.
            if (failure.mayPass()) throw;
            continue;
        } catch (const DestinationError& error) {
            // Larger than any record of its name: no record at all. Anything else that
            // does not read now is passed over and left; a record that vanished was
            // folded by another device meanwhile.
            if (error.kind() == DestinationError::Kind::ioFailed && tooLarge(path, record.largest))
                loaded.notRecords.push_back(path);
            continue;
        } catch (const std::exception&) {
            continue;
        }
        try {
            loaded.damage.add(SignedFile::open<DamageRecord>(bytes, keys_, cipher_).blobs);
            loaded.files.push_back(path);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Read whole and no record of this repository's: it never keeps a backup from
            // opening, and what a lost record named is found again by the next check.
            loaded.notRecords.push_back(path);
        }
    }
}

bool DamageStore::tooLarge(const RepoPath& path, std::int64_t largest) noexcept {
    try {
        const std::optional<std::int64_t> size = destination_.size(path);
        return size && *size > largest;
    } catch (...) {
        return false;
    }
}

void DamageStore::writeKeptHere(const Loaded& loaded) noexcept {
    for (const DamageKeptHere::Kept& kept : loaded.keptHere) {
        try {
            const auto path = RepoPath::make({"damage", kept.name});
            if (!path) continue;
            Repository::write(kept.sealed, *path, destination_);
            DamageKeptHere::forget(kept);
        } catch (...) {
            // Still kept here, for the next opening.
        }
    }
}

void DamageStore::write(const std::vector<DamagedBlob>& blobs, Date now) {
    // Records of a bounded size, so that every one of them is read again.
    for (std::size_t from = 0; from < blobs.size(); from += mostBlobsPerRecord) {
        const auto first = blobs.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = blobs.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(blobs.size(), from + mostBlobsPerRecord));
        const DamageRecord record(DamageRecord::newID(now), now,
                                  std::vector<DamagedBlob>(first, last));
        const std::vector<std::uint8_t> sealed = SignedFile::seal(record, keys_, cipher_);
        const RepoPath path = RepositoryLayout::damage(record.id);
        try {
            Repository::write(sealed, path, destination_);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A location that takes no writes: the damage must not be forgotten at the
            // next start, so this computer keeps it until an opening can write it.
            if (const auto why = DamageKeptHere::keep(keys_.repositoryID(), destination_.place(),
                                                      path.components().back(), sealed))
                throw NotKept(*why);
        }
    }
}

void DamageStore::add(const std::vector<DamagedBlob>& blobs, Date now) {
    // Folded as it is written, so that the records an opening meets stay few.
    Loaded standing;
    try {
        standing = load();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Records that cannot be listed now stay as they are; the finding is written alone.
        standing = {};
    }
    standing.damage.add(blobs);
    fold(standing.damage, standing.files, now, standing.keptHere);
}

void DamageStore::fold(const KnownDamage& now, const std::vector<RepoPath>& replacing, Date at,
                       const std::vector<DamageKeptHere::Kept>& keptHere) {
    write(now.blobs(), at);
    for (const DamageKeptHere::Kept& kept : keptHere)
        DamageKeptHere::forget(kept);
    removeAll(replacing);
}

void DamageStore::removeAll(const std::vector<RepoPath>& paths) noexcept {
    const auto remove = [this](const RepoPath& path) noexcept {
        try {
            destination_.remove(path);
        } catch (...) {
            // It stays; the record just written names its damage too, or it was forgotten
            // on purpose and the bytes decide again.
        }
    };
    // Many records (an earlier version's, one per finding) go several at once where
    // each removal waits a round trip.
    const std::size_t overlap = std::min(destination_.writesWorthOverlapping(), paths.size());
    if (overlap <= 1) {
        for (const RepoPath& path : paths)
            remove(path);
        return;
    }
    try {
        WorkerPool removing(overlap);
        std::vector<std::function<void()>> jobs;
        for (const RepoPath& path : paths)
            jobs.emplace_back([&remove, &path] { remove(path); });
        removing.enqueueAll(std::move(jobs));
    } catch (...) {
        // No thread to be had: they stay, as a failed removal leaves them.
    }
}

void DamageStore::tidy(const Loaded& loaded, Date at) noexcept {
    if (loaded.files.size() + loaded.keptHere.size() <= 1) {
        // What is no record goes all the same, so that no later claim reads it again.
        removeAll(loaded.notRecords);
        return;
    }
    try {
        std::vector<RepoPath> replacing = loaded.files;
        replacing.insert(replacing.end(), loaded.notRecords.begin(), loaded.notRecords.end());
        fold(loaded.damage, replacing, at, loaded.keptHere);
    } catch (...) {
        // The records stay as they were.
    }
}

}  // namespace tandrel
