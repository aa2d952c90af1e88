#pragma once
// What one update of the copies did, summed over the copies it reached, and the one
// sentence that says it once the update is over.

#include <cstdint>
#include <string>

namespace tandrel {
struct ReplicationReport;
}

namespace tandrel::model {

struct UpdateTotals {
    std::int64_t backups = 0;      // the most backups one copy did not hold before
    std::int64_t pieces = 0;       // packs copied
    std::int64_t bytes = 0;        // their size
    std::int64_t keysRemoved = 0;  // the most key files removed from one copy
    std::int64_t letGo = 0;        // the most backups the main one removed let go from one copy
    std::int64_t notUpdated = 0;   // copies left out of reach, failed or foreign

    void add(const ReplicationReport& report);
    bool wroteAnything() const {
        return backups != 0 || pieces != 0 || keysRemoved != 0 || letGo != 0;
    }
    // "Copied 2 backups (8 pieces, 5.8 MB).", "Followed the removal of 2 backups.",
    // "Removed a key that no longer opens the backup.", "Everything was already up to
    // date." and what could not be updated.
    std::string sentence() const;
};

}  // namespace tandrel::model
