#pragma once
// Holds kept inside a repository: one signed record file per hold in holds/, read by
// every device that opens the repository and copied with it. The repository object
// offers these operations as its own; they need only its destination, keys and cipher.

#include "core/model/RetentionHold.hpp"
#include "core/util/Date.hpp"
#include "crypto/BlobCipher.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "storage/Destination.hpp"

#include <vector>

namespace tandrel {

class HoldStore {
public:
    // Every hold that loaded, in listing order, and how many files did not.
    struct Loaded {
        std::vector<RetentionHold> holds;
        int unreadable = 0;
    };

    HoldStore(Destination& destination, const RepositoryKeys& keys, const BlobCipher& cipher)
        : destination_(destination), keys_(keys), cipher_(cipher) {}

    // Writes the hold's file, replacing one with the same identifier. Throws what
    // sealing and writing throw.
    void addHold(const RetentionHold& hold);
    // Every hold file of the repository. Throws only when the folder cannot be listed;
    // a file that cannot be read, checked or understood is counted, not thrown.
    Loaded holds();
    // The holds that still protect, in listing order.
    std::vector<RetentionHold> activeHolds();
    // Rewrites the hold's file from `hold`, cleared at `now`; the stored file is not read.
    void clearHold(const RetentionHold& hold, Date now);

private:
    Destination& destination_;
    const RepositoryKeys& keys_;
    const BlobCipher& cipher_;
};

}  // namespace tandrel
