#include "repository/store/DamageStore.hpp"

#include "repository/Repository.hpp"
#include "repository/format/DamageRecord.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel {

DamageStore::Loaded DamageStore::load() {
    Loaded loaded;
    for (const RepoPath& path : destination_.list(RepositoryLayout::damageDirectory())) {
        if (path.components().empty() ||
            !path.components().back().ends_with(RepositoryLayout::damageSuffix))
            continue;
        try {
            const auto bytes =
                RepositoryFiles::readWhole(destination_, path, RepositoryFormat::Largest::damage);
            loaded.damage.add(SignedFile::open<DamageRecord>(bytes, keys_, cipher_).blobs);
            loaded.files.push_back(path);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const DestinationError& error) {
            // A record that vanished was folded by another device meanwhile.
            if (error.kind() != DestinationError::Kind::notFound) throw;
        } catch (const std::exception&) {
        }
    }
    return loaded;
}

void DamageStore::add(const std::vector<DamagedBlob>& blobs, Date now) {
    if (blobs.empty()) return;
    const DamageRecord record(UUID::random(), now, blobs);
    Repository::write(SignedFile::seal(record, keys_, cipher_), RepositoryLayout::damage(record.id),
                      destination_);
}

void DamageStore::fold(const KnownDamage& now, const std::vector<RepoPath>& replacing, Date at) {
    add(now.blobs(), at);
    for (const RepoPath& path : replacing) {
        try {
            destination_.remove(path);
        } catch (const DestinationError& error) {
            if (error.kind() != DestinationError::Kind::notFound) throw;
        }
    }
}

}  // namespace tandrel
