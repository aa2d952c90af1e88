#include "repository/store/DamageStore.hpp"

#include "repository/Repository.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>

namespace tandrel {

DamageStore::Loaded DamageStore::load() {
    Loaded loaded;
    for (const RepoPath& path : destination_.list(RepositoryLayout::damageDirectory())) {
        if (path.components().empty() ||
            !path.components().back().ends_with(RepositoryLayout::damageSuffix))
            continue;
        try {
            // The size is asked first, so that a file far larger than any record is never
            // read; a folder, a pipe, a device or a link is refused by the read itself.
            const auto bytes =
                RepositoryFiles::readWhole(destination_, path, RepositoryFormat::Largest::damage);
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
    for (DamageKeptHere::Kept& kept : DamageKeptHere::load(keys_.repositoryID(), destination_.id(),
                                                           RepositoryFormat::Largest::damage)) {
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
            DamageKeptHere::forget(kept.path);
        } catch (...) {
            // Still kept here, for the next opening.
        }
    }
}

void DamageStore::add(const std::vector<DamagedBlob>& blobs, Date now) {
    // Records of a bounded size, so that every one of them is read again.
    for (std::size_t from = 0; from < blobs.size(); from += mostBlobsPerRecord) {
        const auto first = blobs.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = blobs.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(blobs.size(), from + mostBlobsPerRecord));
        const DamageRecord record(UUID::random(), now, std::vector<DamagedBlob>(first, last));
        const std::vector<std::uint8_t> sealed = SignedFile::seal(record, keys_, cipher_);
        const RepoPath path = RepositoryLayout::damage(record.id);
        try {
            Repository::write(sealed, path, destination_);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A location that takes no writes: the damage must not be forgotten at the
            // next start, so this computer keeps it until an opening can write it.
            if (!DamageKeptHere::keep(keys_.repositoryID(), destination_.id(),
                                      path.components().back(), sealed))
                throw;
        }
    }
}

void DamageStore::fold(const KnownDamage& now, const std::vector<RepoPath>& replacing, Date at,
                       const std::vector<DamageKeptHere::Kept>& keptHere) {
    add(now.blobs(), at);
    for (const DamageKeptHere::Kept& kept : keptHere)
        DamageKeptHere::forget(kept.path);
    for (const RepoPath& path : replacing) {
        try {
            destination_.remove(path);
        } catch (const DestinationError& error) {
            if (error.kind() != DestinationError::Kind::notFound) throw;
        }
    }
}

}  // namespace tandrel
