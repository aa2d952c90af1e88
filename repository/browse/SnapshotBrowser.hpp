#pragma once
// Questions about one snapshot without restoring it: what a folder holds, which files
// the snapshot holds with which content, which names match a search, and the first
// bytes of a file. Reads the snapshot's record and trees through the repository each
// time; keeps nothing and writes nothing. A plain value over a repository: copies
// share it, and several calls may run at once.

#include "core/model/DeletedFileSearch.hpp"
#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tandrel {

class Repository;

class SnapshotBrowser {
public:
    // One entry of a folder.
    struct Item {
        std::string name;  // the stored name, ill-formed UTF-8 repaired
        bool isDirectory = false;
        std::uint64_t size = 0;  // 0 when none was recorded
        std::optional<Date> modifiedAt;
        std::vector<std::string> path;  // the folder's path followed by name
        bool unreadable = false;        // could not be read when the backup was made: nothing kept
        // A symbolic link's target as stored, ill-formed UTF-8 repaired; nothing for
        // anything else.
        std::optional<std::string> linkTarget{};
        // Neither a regular file, a folder nor a link (a pipe, a socket, a device): it has
        // no content and no size.
        bool isSpecial = false;

        // The path joined with "/".
        std::string id() const;
        friend bool operator==(const Item&, const Item&) = default;
    };

    // A name that matched a search: its path, recorded size, and whether it is a folder.
    using Hit = DeletedFileSearch::Finding::Hit;

    // Path joined with "/" to content signature: the content blobs' identifiers in
    // hexadecimal joined with ",", "" for no content list. `complete` is false when
    // the limit stopped the walk before everything was seen.
    struct Listing {
        std::unordered_map<std::string, std::string> files;
        bool complete = true;
        friend bool operator==(const Listing&, const Listing&) = default;
    };

    explicit SnapshotBrowser(Repository& repository) : repository_(&repository) {}

    Repository& repository() const { return *repository_; }

    // The folder's entries, folders first, then by name in file-browser order; the
    // empty path is the root. Nothing when the path leads nowhere.
    std::vector<Item> contents(const std::vector<std::string>& of, const SnapshotID& in) const;

    // Every file but folders, up to `limit` paths.
    Listing listing(const SnapshotID& of, std::int64_t limit) const;

    // Entries whose name contains `query`, ignoring case and diacritics, depth first
    // with a folder before its contents; at most `limit`.
    std::vector<Hit> search(std::string_view query, const SnapshotID& in, std::int64_t limit) const;

    // The paths (joined with "/") of the first `limit` items that could not be read when
    // the backup was made, depth first; the walk reads at most `treeBudget` folders, so
    // a huge backup is not walked whole to name a few.
    std::vector<std::string> unreadable(const SnapshotID& in, std::size_t limit,
                                        std::size_t treeBudget) const;

    // The first `limit` bytes of a file's content; nothing unless the path names a
    // file. Fetches no content blob past the one that reaches the limit.
    std::vector<std::uint8_t> read(const std::vector<std::string>& path, const SnapshotID& in,
                                   std::uint64_t limit) const;

private:
    Repository* repository_;
};

}  // namespace tandrel
