#pragma once
// What changed between two backups: the files added, changed and removed between two
// listings of snapshots, in the order the compare screen shows them, and a one-line
// summary. A listing maps a path text ("a/b.txt") to an opaque fingerprint text that
// is only tested for equality.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandrel::SnapshotComparison {

using Listing = std::unordered_map<std::string, std::string>;
using Sizes = std::unordered_map<std::string, std::uint64_t>;

struct Change {
    enum class Kind { added, modified, removed };

    std::vector<std::string> path;  // name components, outermost first
    Kind kind = Kind::added;
    std::uint64_t size = 0;  // from the caller's size table, else 0

    // The last component, or "" for an empty path.
    std::string name() const;
    // The components joined with "/" followed by the kind's name ("a/b.txtremoved").
    std::string id() const;

    friend bool operator==(const Change&, const Change&) = default;
};

// "added", "modified" or "removed".
std::string_view kindName(Change::Kind kind);

// The changes from the older listing `from` to the newer `to`: removals first, then
// modifications, then additions, each group by name in file-browser order; ties keep
// the order the maps were walked in. Sizes missing from `sizes` count as 0.
std::vector<Change> changes(const Listing& from, const Listing& to, const Sizes& sizes);

// One sentence: "2 files removed, 1 file changed and 5 files added.", or that nothing
// changed.
std::string summary(std::span<const Change> changes);

}  // namespace tandrel::SnapshotComparison
