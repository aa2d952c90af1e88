#include "repository/Repository.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/replicate/CopyChecks.hpp"
#include "repository/replicate/CopyWriting.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryState.hpp"

namespace tandrel {

Verification::Report Replicator::verifyCopy(std::shared_ptr<Destination> location,
                                            const RepositoryKeys& keys, Date now) {
    const std::lock_guard lock(mutex_);
    const auto writing = CopyWriting::hold(*location, keys.repositoryID());
    // Opened for reading only: the verification itself changes nothing on the copy.
    const auto copy = Repository::open(location, keys, DeviceID(DeviceID::Bytes{}), "",
                                       std::nullopt, Repository::Access::readOnly)
                          .repository;
    Verification::Report report = RepositoryDamage::verify(*copy, Verification::Depth::deep(), now);

    // Every pack the index names was read unless it is not listed; what was read and
    // not found damaged is intact. A pack no index names was not read, so it is left
    // for the next update to check.
    std::unordered_set<PackID> intact = copy->state().indexedPacks();
    const std::unordered_set<PackID> listed = CopyChecks::listedPacks(*location);
    std::erase_if(intact, [&](const PackID& pack) { return !listed.contains(pack); });
    for (const Verification::Damage& damage : report.damaged)
        intact.erase(damage.pack);
    // Mended costs no file, but the pack's bytes are still not what was stored.
    for (const Verification::Damage& damage : report.mended)
        intact.erase(damage.pack);

    const BlobCipher cipher(keys, BlobCipher::Sealing::nonceFromStoredBytes);
    if (CopyChecks::recordedPacks(*location, keys, cipher) != intact)
        CopyChecks::record(*location, intact, now, keys, cipher);
    return report;
}

}  // namespace tandrel
