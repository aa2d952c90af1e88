// The walk of a snapshot's trees: one entry at a time, depth first, in stored order.

#include "restore/RestoreWalk.hpp"

#include "core/util/UTF8.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "restore/RestoreRows.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tandrel::restore_detail {

namespace {

using Type = TreeObject::EntryType;

// Trees nest no deeper than the restore root lets a path go.
constexpr int maximumTreeDepth = 512;
// Folders of the walk's path that keep their descriptors, the innermost ones: few
// enough to leave room under a low limit on open files for the files being written.
constexpr std::size_t heldFolders = 16;

std::string kindWord(Type type) {
    switch (type) {
        case Type::fifo:
            return localized("named pipe");
        case Type::socket:
            return localized("socket");
        case Type::characterDevice:
            return localized("character device");
        case Type::blockDevice:
            return localized("block device");
        default:
            return {};
    }
}

// Whether the name in the open folder is still a link with the given target.
bool holdsLink(int directory, const std::string& name, const TreeObject::Bytes& target) {
    std::string stored;
    if (SystemCalls::linkTargetAt(directory, name.c_str(), stored) != 0) return false;
    return std::equal(target.begin(), target.end(), stored.begin(), stored.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

Result failure(const std::string& display, std::string reason) {
    Result rows;
    rows.failures.push_back({display, std::move(reason)});
    return rows;
}

// Files handed to the writers and not yet written: enough to keep them all busy on
// small files, and bytes enough that the next files start while a long one ends,
// few enough that memory stays near the read-ahead's own. One long file holds no
// more than a few of its pieces, as it is written one piece at a time anyway.
constexpr std::size_t writingPieces = 128;
constexpr std::size_t writingBytes = 16 * 1024 * 1024;
constexpr std::size_t laneBytes = 4 * 1024 * 1024;

// Writing small files is mostly system calls, which several threads make side by
// side; a few keep the disk busy without crowding out the reading threads.
std::size_t writingThreads() {
    return std::clamp<std::size_t>(ProcessInfo::activeProcessorCount() / 2, 2, 4);
}

}  // namespace

std::string sentence(const std::exception& error) {
    if (const auto* violation = dynamic_cast<const PathSafetyViolation*>(&error))
        return violation->description();
    if (const auto* own = dynamic_cast<const RestoreCoordinator::Error*>(&error))
        return own->text();
    return RepositoryPresentation::sentence(error);
}

RestoreWalk::RestoreWalk(RestoreSource& source, RestoreRoot& root,
                         const RestoreSelection& selection, const BlobID& rootTree)
    : source_(source),
      readAhead_(source, selection),
      root_(root),
      selection_(selection),
      rootTree_(rootTree),
      writers_(writingThreads(), writingPieces, writingBytes, laneBytes) {}

void RestoreWalk::run() {
    auto top = std::make_shared<FolderWork>(root_.top(), nullptr);
    std::vector<Level> levels;
    try {
        levels.push_back({readAhead_.tree(rootTree_, {}), 0, {}, {}, top, nullptr, {}});
        walk(levels);
    } catch (...) {
        levels.clear();
        release(std::move(top));
        writers_.drain();
        throw;
    }
    release(std::move(top));
    writers_.drain();
}

// The folders being filled are a stack on the heap, not calls, so the depth of a
// snapshot never meets the thread's stack, and only the innermost of them hold a
// descriptor, so it never meets the limit on open files either.
void RestoreWalk::walk(std::vector<Level>& levels) {
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries->size()) {
            leave(levels);
            continue;
        }
        const TreeObject::Entry& entry = (*level.entries)[level.next++];
        if (std::optional<Level> inner = this->entry(entry, level))
            enter(levels, std::move(*inner));
    }
}

void RestoreWalk::enter(std::vector<Level>& levels, Level inner) {
    levels.push_back(std::move(inner));
    if (levels.size() <= heldFolders) return;
    FolderWork& outer = *levels[levels.size() - heldFolders - 1].folder;
    if (!outer.folder.isOpen()) return;
    // Files still being made in it on the writers use its descriptor.
    if (outer.files.load(std::memory_order_acquire) > 0) writers_.drain();
    root_.park(outer.folder);
}

void RestoreWalk::leave(std::vector<Level>& levels) {
    Level done = std::move(levels.back());
    levels.pop_back();
    if (done.directory == nullptr) return;  // the top, which the run lets go itself
    if (!levels.empty()) resume(levels.back(), *done.folder);
    if (!done.lost) {
        done.folder->metadata = metadata(*done.directory);
        done.folder->display = done.display;
        done.folder->place = rows_.place();
    }
    release(std::move(done.folder));
}

// A parked folder is taken up again once the folders left within it are finished, so
// that those waiting for their last files do not pile up descriptors of their own.
void RestoreWalk::resume(Level& level, const FolderWork& within) {
    if (level.folder->folder.isOpen()) return;
    writers_.drain();
    try {
        root_.reopen(level.folder->folder, within.folder, level.at);
    } catch (const std::exception& error) {
        const std::string reason = sentence(error);
        Result rows;
        for (; level.next < level.entries->size(); ++level.next) {
            const TreeObject::Entry& entry = (*level.entries)[level.next];
            RestoreSelection::Path path = level.stringPath;
            path.push_back(UTF8::repairing(entry.name));
            if (selection_.includes(path))
                rows.failures.push_back({display(level.at, entry.name), reason});
        }
        rows_.add(std::move(rows));
        level.lost = true;
    }
}

void RestoreWalk::release(Folder folder) {
    if (folder->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    writers_.submit(
        [this, folder = std::move(folder)]() mutable { finishFolder(std::move(folder)); }, 0);
}

void RestoreWalk::releaseOnWriter(Folder folder) {
    if (folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
        finishFolder(std::move(folder));
}

void RestoreWalk::finishFolder(Folder folder) {
    while (folder) {
        if (folder->metadata) {
            Result rows;
            recordOutcomes(MetadataApply::apply(*folder->metadata, folder->folder.get()),
                           folder->display, rows);
            rows_.add(folder->place, std::move(rows));
        }
        folder = std::move(folder->parent);
        if (folder && folder->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    }
}

std::optional<RestoreWalk::Level> RestoreWalk::entry(const TreeObject::Entry& entry,
                                                     const Level& level) {
    const RestorePath& at = level.at;
    const Folder& folder = level.folder;
    const RestoreSelection::Path& stringPath = level.stringPath;
    const std::string displayed = display(at, entry.name);
    std::optional<SafeName> name;
    try {
        name.emplace(entry.name);
    } catch (const PathSafetyViolation&) {
        rows_.add(failure(displayed, localized("that name is not safe to write to disk")));
        return std::nullopt;
    }
    RestorePath child = at;
    child.push_back(*name);
    RestoreSelection::Path childString = stringPath;
    childString.push_back(UTF8::repairing(entry.name));
    if (!selection_.includes(childString)) return std::nullopt;
    if (entry.status == TreeObject::Status::unreadable) {
        Result rows;
        rows.skipped.push_back(
            {displayed, entry.entryType == TreeObject::EntryType::directory
                            ? localized("this folder could not be read when the backup was made")
                            : localized("this file could not be read when the backup was made")});
        rows_.add(std::move(rows));
        return std::nullopt;
    }
    switch (entry.entryType) {
        case Type::directory:
            return directoryEntry(entry, std::move(child), folder, std::move(childString),
                                  displayed);
        case Type::symlink:
            if (selection_.wants(childString)) symlinkEntry(entry, child, folder, displayed);
            break;
        case Type::file:
            if (selection_.wants(childString)) fileEntry(entry, child, folder, displayed);
            break;
        case Type::fifo:
        case Type::socket:
        case Type::characterDevice:
        case Type::blockDevice: {
            Result rows;
            rows.skipped.push_back({displayed, localized("this was a %@ and was not recreated",
                                                         {kindWord(entry.entryType)})});
            rows_.add(std::move(rows));
            break;
        }
    }
    return std::nullopt;
}

std::optional<RestoreWalk::Level> RestoreWalk::directoryEntry(const TreeObject::Entry& entry,
                                                              RestorePath child,
                                                              const Folder& folder,
                                                              RestoreSelection::Path childString,
                                                              const std::string& display) {
    std::optional<RestoreRoot::Folder> descriptor;
    try {
        descriptor.emplace(root_.directoryIn(folder->folder, child, 0755));
    } catch (const PathSafetyViolation& refusal) {
        rows_.add(failure(display, refusal.description()));
        using Kind = PathSafetyViolation::Kind;
        if ((refusal.kind() == Kind::tooManyComponents || refusal.kind() == Kind::pathTooLong) &&
            entry.childTree) {
            std::size_t bytes = 0;
            for (const SafeName& name : child)
                bytes += name.bytes().size() + 1;
            refuseWithin(*entry.childTree, display, child.size(), bytes, std::move(childString));
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        rows_.add(failure(display, sentence(error)));
        return std::nullopt;
    }
    Result made;
    made.directoriesRestored = 1;
    rows_.add(std::move(made));
    folder->pending.fetch_add(1, std::memory_order_relaxed);
    auto work = std::make_shared<FolderWork>(std::move(*descriptor), folder);
    if (!entry.childTree) {
        work->metadata = metadata(entry);
        work->display = display;
        work->place = rows_.place();
        release(std::move(work));
        return std::nullopt;
    }
    ReadAhead::Entries entries;
    try {
        entries = readAhead_.tree(*entry.childTree, childString);
    } catch (const std::exception& error) {
        rows_.add(failure(display, sentence(error)));
        release(std::move(work));
        return std::nullopt;
    }
    return Level{std::move(entries), 0,      std::move(child), std::move(childString),
                 std::move(work),    &entry, display};
}

// The trees inside are read on the heap, one level after another as deep as they go,
// and the display path is one string that grows and shrinks with the walk, so the
// cost is that of the listing itself. A tree that cannot be read hides only its own
// names: the folder's own row already says that nothing in it is restored.
void RestoreWalk::refuseWithin(const BlobID& tree, std::string display, std::size_t components,
                               std::size_t bytes, RestoreSelection::Path path) {
    struct Reading {
        std::vector<TreeObject::Entry> entries;
        std::size_t next = 0;
        std::size_t displayLength;
        std::size_t components;
        std::size_t bytes;
    };
    std::vector<Reading> readings;
    const auto read = [&](const BlobID& id) {
        try {
            readings.push_back(
                {TreeObject::decode(source_.blob(id)), 0, display.size(), components, bytes});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    Result rows;
    read(tree);
    while (!readings.empty()) {
        Reading& reading = readings.back();
        if (reading.next == reading.entries.size()) {
            readings.pop_back();
            if (!readings.empty()) path.pop_back();
            continue;
        }
        const TreeObject::Entry& entry = reading.entries[reading.next++];
        std::string name = UTF8::repairing(entry.name);
        display.resize(reading.displayLength);
        display.append("/").append(name);
        components = reading.components + 1;
        bytes = reading.bytes + entry.name.size() + 1;
        path.push_back(std::move(name));
        if (selection_.includes(path)) {
            if (entry.entryType == Type::directory) {
                if (entry.childTree && entry.status != TreeObject::Status::unreadable &&
                    read(*entry.childTree))
                    continue;
            } else if (selection_.wants(path)) {
                if (const auto refusal = root_.limitRefusal(components, bytes))
                    rows.failures.push_back({display, refusal->description()});
            }
        }
        path.pop_back();
    }
    rows_.add(std::move(rows));
}

// The link's metadata is applied through its folder's descriptor and its raw name,
// never through a path rebuilt from decoded names, and only while the name still
// holds a link.
void RestoreWalk::symlinkEntry(const TreeObject::Entry& entry, const RestorePath& child,
                               const Folder& folder, const std::string& display) {
    const int directory = folder->folder.get();
    if (!entry.symlinkTarget) {
        rows_.add(failure(display, localized("the backup has no target for this link")));
        return;
    }
    try {
        root_.createSymlinkIn(folder->folder, child, *entry.symlinkTarget);
    } catch (const std::exception& error) {
        rows_.add(failure(display, sentence(error)));
        return;
    }
    Result rows;
    ++rows.symlinksRestored;
    const std::string name(child.back().raw());
    if (!holdsLink(directory, name, *entry.symlinkTarget)) {
        rows.unpreserved.push_back(
            {display, "metadata",
             localized("the link was replaced before its metadata could be put back")});
        rows_.add(std::move(rows));
        return;
    }
    const std::string place = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
    try {
        recordOutcomes(MetadataApply::apply(metadata(entry), place), display, rows);
    } catch (const std::exception& error) {
        rows.unpreserved.push_back({display, "metadata", sentence(error)});
    }
    rows_.add(std::move(rows));
}

void RestoreWalk::fileEntry(const TreeObject::Entry& entry, const RestorePath& child,
                            const Folder& folder, const std::string& display) {
    if (entry.hardlinkGroup) {
        if (const auto anchor = hardLinkAnchors_.find(*entry.hardlinkGroup);
            anchor != hardLinkAnchors_.end()) {
            try {
                root_.createHardLink(child, anchor->second);
                Result rows;
                ++rows.hardLinksRestored;
                rows_.add(std::move(rows));
            } catch (const std::exception& error) {
                rows_.add(failure(display, sentence(error)));
            }
            return;
        }
    }
    // A later member of a group carries no content of its own; without a restored
    // anchor it takes the group's content, never a zero-filled stand-in.
    const TreeObject::Entry* content = &entry;
    if (entry.hardlinkGroup && !entry.contentBlobs) {
        content = groupContent(*entry.hardlinkGroup);
        if (content == nullptr) {
            rows_.add(failure(display,
                              localized("the backup holds no content for this hard-linked file")));
            return;
        }
    }
    // A group's first member is waited for: the next one is linked to it only once
    // it is whole, and a failed one passes the group on.
    bool restored = false;
    try {
        restored =
            restoreFile(entry, *content, child, folder, display, entry.hardlinkGroup.has_value());
    } catch (const std::exception& error) {
        rows_.add(failure(display, sentence(error)));
        return;
    }
    if (restored && entry.hardlinkGroup) hardLinkAnchors_.emplace(*entry.hardlinkGroup, child);
}

const TreeObject::Entry* RestoreWalk::groupContent(std::uint64_t group) {
    if (!groups_) {
        groups_.emplace();
        collectGroups(rootTree_);
    }
    const auto found = groups_->find(group);
    return found == groups_->end() ? nullptr : &found->second;
}

// A tree that cannot be read only hides the content it would have held. The trees
// being read are a stack on the heap; the first member of a group met in the walk's
// own order is the one kept.
void RestoreWalk::collectGroups(const BlobID& top) {
    struct Reading {
        std::vector<TreeObject::Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Reading> readings;
    const auto read = [&](const BlobID& tree) {
        try {
            readings.push_back({TreeObject::decode(source_.blob(tree)), 0});
        } catch (const std::exception&) {
        }
    };
    read(top);
    while (!readings.empty()) {
        Reading& reading = readings.back();
        if (reading.next == reading.entries.size()) {
            readings.pop_back();
            continue;
        }
        const int depth = static_cast<int>(readings.size()) - 1;
        auto& entry = reading.entries[reading.next++];
        if (entry.status == TreeObject::Status::unreadable) continue;
        if (entry.entryType == Type::directory && entry.childTree && depth < maximumTreeDepth)
            read(*entry.childTree);
        else if (entry.entryType == Type::file && entry.hardlinkGroup && entry.contentBlobs)
            groups_->try_emplace(*entry.hardlinkGroup, std::move(entry));
    }
}

}  // namespace tandrel::restore_detail
