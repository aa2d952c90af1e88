#pragma once
// Questions about one snapshot without restoring it: what a folder holds, which files
// the snapshot holds with which content, which names match a search, and the first
// bytes of a file. Reads the snapshot's record and trees through the repository each
// time; keeps nothing and writes nothing. A plain value over a repository: copies
// share it, and several calls may run at once.

#include "core/Date.hpp"
#include "core/Identifiers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tandrel {

class SnapshotBrowser {
public:
    // One entry of a folder.
    struct Item {
        std::string name;  // the stored name, ill-formed UTF-8 repaired
        bool isDirectory = false;
        std::uint64_t size = 0;  // 0 when none was recorded
        std::optional<Date> modifiedAt;
        std::vector<std::string> path;  // the folder's path followed by name

        // The path joined with "/".
        std::string id() const;
        friend bool operator==(const Item&, const Item&) = default;
    };

    // A name that matched a search: its path and recorded size.
    using Hit = std::pair<std::vector<std::string>, std::uint64_t>;

    // Path joined with "/" to content signature: the content blobs' identifiers in
    // hexadecimal joined with ",", "" for no content list. `complete` is false when
    // the limit stopped the walk before everything was seen.
    struct Listing {
        std::unordered_map<std::string, std::string> files;
        bool complete = true;
        friend bool operator==(const Listing&, const Listing&) = default;
    };
};

}  // namespace tandrel
