#pragma once
// The state of one restore run and its steps (internal to the restore module): the
// walk of the trees, one regular file, and the content of hard-link groups.

#include "restore/ReadAhead.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/RestoreRoot.hpp"

#include <optional>
#include <unordered_map>

namespace tandrel::restore_detail {

using Result = RestoreCoordinator::Result;

// A sentence for an error that becomes a row.
std::string sentence(const std::exception& error);

class RestoreWalk {
public:
    RestoreWalk(RestoreSource& source, RestoreRoot& root, const RestoreSelection& selection,
                const BlobID& rootTree);

    using Folder = RestoreRoot::Folder;

    // Restores every entry of one tree into the open folder `folder`, which is the
    // folder at `at`. Throws only when the tree cannot be fetched or decoded.
    void tree(const BlobID& id, const RestorePath& at, const Folder& folder,
              const RestoreSelection::Path& stringPath);

    Result result;

private:
    void entry(const TreeObject::Entry& entry, const RestorePath& at, const Folder& folder,
               const RestoreSelection::Path& stringPath);
    void directoryEntry(const TreeObject::Entry& entry, const RestorePath& child,
                        const Folder& folder, const RestoreSelection::Path& childString,
                        const std::string& display);
    void symlinkEntry(const TreeObject::Entry& entry, const RestorePath& child,
                      const Folder& folder, const std::string& display);
    void fileEntry(const TreeObject::Entry& entry, const RestorePath& child, const Folder& folder,
                   const std::string& display);
    // Creates and fills the file from `content`'s blobs and shape and applies
    // `entry`'s metadata; throws when it was not created or not filled, leaving nothing.
    void restoreFile(const TreeObject::Entry& entry, const TreeObject::Entry& content,
                     const RestorePath& at, const Folder& folder, const std::string& display);
    // A member of the group that carries its content; found by one walk of the
    // snapshot on first need.
    const TreeObject::Entry* groupContent(std::uint64_t group);
    void collectGroups(const BlobID& tree, int depth);

    RestoreSource& source_;
    ReadAhead readAhead_;
    RestoreRoot& root_;
    const RestoreSelection& selection_;
    BlobID rootTree_;
    std::unordered_map<std::uint64_t, RestorePath> hardLinkAnchors_;
    std::optional<std::unordered_map<std::uint64_t, TreeObject::Entry>> groups_;
};

}  // namespace tandrel::restore_detail
