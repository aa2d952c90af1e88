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
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>
#include <functional>

namespace tandrel {

DamageStore::NotKept::NotKept(const std::string& why)
    : sentence_(localized(
          "The damage found could not be noted for the next start: the backup's location "
          "took no record of it, and this computer could not keep one either (%@). Until it "
          "can, check this backup again after each start, before a backup runs.",
          {why})) {}

namespace {

// The time a record's name orders by; 0 for a name of an earlier version's (random) or
// one that is no identifier.
std::uint64_t orderOf(const RepoPath& path) {
    const std::string& name = path.components().back();
    const auto bytes = Hex::decode(
        std::string_view(name).substr(0, name.size() - RepositoryLayout::damageSuffix.size()));
    if (!bytes || bytes->size() != UUID::Bytes{}.size()) return 0;
    UUID::Bytes id{};
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return DamageRecord::orderOf(UUID(id)).value_or(0);
}

}  // namespace

DamageStore::Loaded DamageStore::load(std::size_t mostFiles) {
    Loaded loaded;
    std::vector<RepoPath> records;
    for (RepoPath& path : destination_.list(RepositoryLayout::damageDirectory())) {
        if (path.components().empty() ||
            !path.components().back().ends_with(RepositoryLayout::damageSuffix))
            continue;
        records.push_back(std::move(path));
    }
    if (records.size() > mostFiles) {
        // The newest first: each folds in what its writer read before it.
        std::stable_sort(records.begin(), records.end(), [](const RepoPath& a, const RepoPath& b) {
            return orderOf(a) > orderOf(b);
        });
        loaded.unread = records.size() - mostFiles;
        records.resize(mostFiles);
    }
    // The size is asked first, so that a file far larger than any record is never read;
    // a folder, a pipe, a device or a link is refused by the read itself.
    FilesReadAhead reads(destination_, records, RepositoryFormat::Largest::damage);
    for (const RepoPath& path : records) {
        try {
            const std::vector<std::uint8_t> bytes = reads.next();
            loaded.damage.add(SignedFile::open<DamageRecord>(bytes, keys_, cipher_).blobs);
            loaded.files.push_back(path);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const StorageServiceFailure& failure) {
            // A server that cannot answer now would forget real damage for this opening.
            if (failure.mayPass()) throw;
        } catch (const std::exception&) {
            // Whatever does not read as a record is passed over: it never keeps a backup
            // from opening, and what a lost record named is found again by the next check.
            // A record that vanished was folded by another device meanwhile.
        }
    }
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
    const std::size_t overlap = std::min(destination_.writesWorthOverlapping(), replacing.size());
    if (overlap <= 1) {
        for (const RepoPath& path : replacing)
            remove(path);
        return;
    }
    WorkerPool removing(overlap);
    std::vector<std::function<void()>> jobs;
    for (const RepoPath& path : replacing)
        jobs.emplace_back([&remove, &path] { remove(path); });
    removing.enqueueAll(std::move(jobs));
}

void DamageStore::tidy(const Loaded& loaded, Date at) noexcept {
    if (loaded.files.size() + loaded.keptHere.size() <= 1) return;
    try {
        fold(loaded.damage, loaded.files, at, loaded.keptHere);
    } catch (...) {
        // The records stay as they were.
    }
}

}  // namespace tandrel
