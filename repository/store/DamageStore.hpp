#pragma once
// The damage records of a repository, damage/<u>.damage: every opening reads them,
// each finding adds one, and a deep check folds them into one that names only what is
// still damaged. Folding removes only the files it read, so a finding another device
// adds meanwhile stays.

#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "repository/store/DamageKeptHere.hpp"
#include "repository/store/KnownDamage.hpp"
#include "storage/Destination.hpp"

#include <vector>

namespace tandrel {

class DamageStore {
public:
    struct Loaded {
        KnownDamage damage;
        std::vector<RepoPath> files;  // the records read, for a fold to replace
        // Records kept on this computer because the repository took no writes; used as
        // the written ones are.
        std::vector<DamageKeptHere::Kept> keptHere;
    };

    DamageStore(Destination& destination, const RepositoryKeys& keys, const BlobCipher& cipher)
        : destination_(destination), keys_(keys), cipher_(cipher) {}

    // The most blobs one record names: its file stays far below the largest a reader
    // takes (RepositoryFormat::Largest::damage).
    static constexpr std::size_t mostBlobsPerRecord = 50'000;

    // Every record that reads; any other entry (too large, not a file, unreadable,
    // not a record) is passed over (what it named is found again by the next check).
    // Throws only when the folder cannot be listed, or the storage cannot answer now.
    Loaded load();
    // Writes records of newly found damage, as many as its size asks. A record the
    // repository does not take is kept on this computer (DamageKeptHere), for the next
    // opening that can write; the write's failure is thrown only when it cannot be
    // kept there either.
    void add(const std::vector<DamagedBlob>& blobs, Date now);
    // Writes the records kept on this computer into the repository, each forgotten here
    // once written; one the repository does not take stays. Throws nothing.
    void writeKeptHere(const Loaded& loaded) noexcept;
    // Writes one record of `now` (none when it is empty), then removes `replacing` and
    // the records of `keptHere`.
    void fold(const KnownDamage& now, const std::vector<RepoPath>& replacing, Date at,
              const std::vector<DamageKeptHere::Kept>& keptHere = {});

private:
    Destination& destination_;
    const RepositoryKeys& keys_;
    const BlobCipher& cipher_;
};

}  // namespace tandrel
