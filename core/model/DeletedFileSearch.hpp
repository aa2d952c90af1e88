#pragma once
// Finding a file by part of its name in every backup, most of all one that has since
// been deleted. The snapshot browser matches names with `matches`; `collate` merges
// what each snapshot gave into one list, deleted files first.

#include "core/model/Identifiers.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::DeletedFileSearch {

struct Match {
    std::vector<std::string> path;      // name components, outermost first
    std::uint64_t size = 0;             // as the latest finding that holds the path gives it
    std::vector<SnapshotID> presentIn;  // the snapshots holding the path, oldest first
    bool isGone = false;                // not in the newest snapshot searched
    bool isFolder = false;              // as the latest finding that holds the path has it

    // The components joined with "/".
    std::string id() const;
    // The last component, or "" for an empty path.
    std::string name() const;
    // The newest snapshot that still holds the file.
    std::optional<SnapshotID> lastSeenIn() const;

    friend bool operator==(const Match&, const Match&) = default;
};

// What the browser matched in one snapshot.
struct Finding {
    // One name that matched: a folder's size says nothing of what it holds.
    struct Hit {
        std::vector<std::string> path;  // name components, outermost first
        std::uint64_t size = 0;
        bool isFolder = false;
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    SnapshotID snapshot;
    std::vector<Hit> hits;
};

// Whether `query` occurs in `name`, ignoring letter case and diacritical marks in no
// particular locale; the query is used as it stands, spaces and all. An empty query
// matches nothing.
bool matches(std::string_view name, std::string_view query);

// The matches of every finding, which must be ordered oldest snapshot first whatever
// order the snapshots were read in: the last finding is taken as the newest snapshot.
// Deleted files come first, then the ones that still exist, each group by name in
// file-browser order.
std::vector<Match> collate(std::span<const Finding> findings);

}  // namespace tandrel::DeletedFileSearch
