/*
 * Compares nothing itself but supplies the two sets a caller intersects: the packs a copy lists
 * now, and those its sealed record names. The listing goes shard by shard and lets failures
 * through, whereas reading the record turns them into no answer. Storing a record replaces the
 * whole set, so the caller passes each pack that is to stay named.
 */
#include "repository/replicate/CopyChecks.hpp"

#include "repository/Repository.hpp"
#include "repository/format/CheckedPacksRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"
#include "repository/verify/IndexRebuild.hpp"

namespace tandrel::CopyChecks {

std::unordered_set<PackID> listedPacks(Destination& copy) {
    std::unordered_set<PackID> packs;
    for (const RepoPath& shard : packFolders(copy)) {
        for (const RepoPath& path : listPackFolder(copy, shard)) {
            // Only a file at the pack's own path is the one an update wrote and checked.
            const auto id = packIDFromFileName(path.components().back());
            // A pack's file lying in another shard's folder has a readable ID but a different
            // path, so it is left out.
            if (id && path == RepositoryLayout::pack(*id)) packs.insert(*id);
        }
    }
    return packs;
}

std::optional<std::unordered_set<PackID>> recordedPacks(Destination& copy,
                                                        const RepositoryKeys& keys,
                                                        const BlobCipher& cipher) {
    try {
        const auto sealed = RepositoryFiles::readWhole(copy, RepositoryLayout::checkedPacks(),
                                                       RepositoryFormat::Largest::checkedPacks);
        return SignedFile::open<CheckedPacksRecord>(sealed, keys, cipher).packSet();
    } catch (const std::exception&) {
        // Differs from an empty set, which is what a readable record naming no packs gives.
        return std::nullopt;
    }
}

void record(Destination& copy, const std::unordered_set<PackID>& packs, Date now,
            const RepositoryKeys& keys, const BlobCipher& cipher) {
    // Sealing finishes before the write begins, so a failure to seal leaves the earlier record in
    // place.
    Repository::write(SignedFile::seal(CheckedPacksRecord(packs, now), keys, cipher),
                      RepositoryLayout::checkedPacks(), copy);
}

}  // namespace tandrel::CopyChecks
