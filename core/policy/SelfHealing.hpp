#pragma once
// Repairing damaged pieces of the backup here from an intact copy at another
// location, and listing pieces that are in no index file from their own contents:
// which pieces can be repaired, which are lost everywhere, and the plan in one
// sentence for the user to confirm.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tandrel::SelfHealing {

struct Plan {
    std::vector<std::string> repairable;      // damaged here, intact there; sorted
    std::vector<std::string> lostEverywhere;  // damaged here and not intact there; sorted
    std::string sourceName;                   // the other location, as shown to the user
    // Pieces here that no index file names, to be listed again from their own
    // contents; sorted.
    std::vector<std::string> unindexed;
    // Versions here that cannot be restored whole and that nothing planned mends.
    std::int64_t unrestorableVersions = 0;

    bool canRepair() const { return !repairable.empty() || !unindexed.empty(); }
    friend bool operator==(const Plan&, const Plan&) = default;
};

// Names are sorted by their bytes, which for UTF-8 is the order of their Unicode
// scalars, never by locale.
Plan plan(const std::set<std::string>& damagedHere, const std::set<std::string>& intactThere,
          std::string sourceName);
std::string sentence(const Plan& plan);

}  // namespace tandrel::SelfHealing
