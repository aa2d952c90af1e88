#pragma once
// Turns the scanner's depth-first, pre-order stream of items into tree objects,
// bottom up. The directories on the path to the current item are open frames on a
// stack; a frame is closed, encoded and stored as soon as the walk leaves it, and
// its entry, now naming the stored tree, joins its parent.

#include "engine/BackupRepository.hpp"
#include "repository/format/TreeObject.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class TreeBuilder {
public:
    // Names from the top of the tree being built, outermost first, as raw bytes.
    using Path = std::vector<std::string>;

    // What a frame becomes when it is taken off the stack.
    struct ClosedDirectory {
        std::optional<TreeObject::Entry> entry;  // absent for the root
        std::vector<TreeObject::Entry> children;
    };

    // A builder holding only the root frame.
    TreeBuilder();

    // Appends to the innermost open directory.
    void addFile(TreeObject::Entry entry);
    // A placeholder for an item that could not be read: the type it was seen as (a
    // folder holds no tree), status unreadable, zero mode, ids and times, nothing
    // optional.
    void addUnreadable(const std::string& name,
                       TreeObject::EntryType type = TreeObject::EntryType::file);

    // Opens a directory inside the innermost one; `path` is the innermost path plus one name.
    void openFrame(Path path, TreeObject::Entry entry);
    // Takes the innermost frame off the stack.
    ClosedDirectory closeInnermostFrame();
    const Path& innermostPath() const;
    // Whether a directory with this path is open (the empty path: the root).
    bool isOpen(const Path& path) const;
    std::size_t depth() const { return stack_.size(); }

    // Closes and stores every frame that does not lie on the way to `path`, the next
    // item to be added; the root frame stays. Throws what encoding and storing throw.
    void closeFramesAbove(const Path& path, BackupRepository& repository);
    // Closes and stores every frame, the root last; returns the root tree.
    BlobID finish(BackupRepository& repository);

private:
    struct Frame {
        Path path;
        std::optional<TreeObject::Entry> entry;
        std::vector<TreeObject::Entry> children;
    };
    // Encodes and stores a closed frame; its entry, pointing at the tree, joins the
    // frame now innermost.
    BlobID store(ClosedDirectory closed, BackupRepository& repository);

    std::vector<Frame> stack_;
};

}  // namespace tandrel
