/*
 * Each open directory gathers its children's entries in a frame until it is closed and stored; the
 * resulting blob ID goes into its own entry in the frame below, so subtrees are stored before
 * their parents. For each item a caller first runs closeFramesAbove() with its path, then
 * addFile() or openFrame(). finish() comes last and leaves no frame to add to.
 */
#include "engine/TreeBuilder.hpp"

#include <cassert>

namespace tandrel {

namespace {

// The parent of `path`; the empty path is its own parent.
bool isParentOf(const TreeBuilder::Path& candidate, const TreeBuilder::Path& path) {
    // For a/b/c the parent has two names, so only a/b matches; a one-name path matches the root's
    // empty path.
    const std::size_t parentLength = path.empty() ? 0 : path.size() - 1;
    if (candidate.size() != parentLength) return false;
    for (std::size_t i = 0; i < parentLength; ++i) {
        if (candidate[i] != path[i]) return false;
    }
    return true;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

TreeBuilder::TreeBuilder() {
    stack_.push_back(Frame{});
}

void TreeBuilder::addFile(TreeObject::Entry entry) {
    assert(!stack_.empty());
    stack_.back().children.push_back(std::move(entry));
}

void TreeBuilder::addUnreadable(const std::string& name, TreeObject::EntryType type) {
    TreeObject::Entry entry;
    entry.name = bytes(name);
    entry.entryType = type;
    entry.status = TreeObject::Status::unreadable;
    addFile(std::move(entry));
}

void TreeBuilder::openFrame(Path path, TreeObject::Entry entry) {
    stack_.push_back(Frame{std::move(path), std::move(entry), {}});
}

TreeBuilder::ClosedDirectory TreeBuilder::closeInnermostFrame() {
    assert(!stack_.empty());
    Frame frame = std::move(stack_.back());
    // Popped before storing, so that store() adds the entry to the parent and not to the frame
    // itself.
    stack_.pop_back();
    return ClosedDirectory{std::move(frame.entry), std::move(frame.children)};
}

// The reference holds only until a frame is next opened or closed.
const TreeBuilder::Path& TreeBuilder::innermostPath() const {
    return stack_.back().path;
}

bool TreeBuilder::isOpen(const Path& path) const {
    for (const Frame& frame : stack_) {
        if (frame.path == path) return true;
    }
    return false;
}

BlobID TreeBuilder::store(ClosedDirectory closed, BackupRepository& repository) {
    const auto encoded = TreeObject::encode(closed.children);
    const BlobID id = repository.store(encoded, BlobType::tree).id;
    // The root has no entry, and by then no frame is left to receive one.
    if (closed.entry) {
        closed.entry->childTree = id;
        addFile(std::move(*closed.entry));
    }
    return id;
}

void TreeBuilder::closeFramesAbove(const Path& path, BackupRepository& repository) {
    // With a and a/b open and a/c next, a/b is stored and a stays.
    while (stack_.size() >= 2 && !isParentOf(stack_.back().path, path)) {
        store(closeInnermostFrame(), repository);
    }
}

BlobID TreeBuilder::finish(BackupRepository& repository) {
    std::optional<BlobID> root;
    while (!stack_.empty())
        root = store(closeInnermostFrame(), repository);
    return *root;
}

}  // namespace tandrel
