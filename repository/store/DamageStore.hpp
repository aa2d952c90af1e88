#pragma once
// The damage records of a repository, damage/<u>.damage: every opening reads them,
// each finding adds one, and a deep check folds them into one that names only what is
// still damaged. Folding removes only the files it read, so a finding another device
// adds meanwhile stays.

#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "repository/store/KnownDamage.hpp"
#include "storage/Destination.hpp"

#include <vector>

namespace tandrel {

class DamageStore {
public:
    struct Loaded {
        KnownDamage damage;
        std::vector<RepoPath> files;  // the records read, for a fold to replace
    };

    DamageStore(Destination& destination, const RepositoryKeys& keys, const BlobCipher& cipher)
        : destination_(destination), keys_(keys), cipher_(cipher) {}

    // Every record that reads; one that does not is passed over (what it named is found
    // again by the next check). Throws only when the folder cannot be listed.
    Loaded load();
    // Writes a record of newly found damage. Throws what sealing and writing throw.
    void add(const std::vector<DamagedBlob>& blobs, Date now);
    // Writes one record of `now` (none when it is empty), then removes `replacing`.
    void fold(const KnownDamage& now, const std::vector<RepoPath>& replacing, Date at);

private:
    Destination& destination_;
    const RepositoryKeys& keys_;
    const BlobCipher& cipher_;
};

}  // namespace tandrel
