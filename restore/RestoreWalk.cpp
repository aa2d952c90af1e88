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
    try {
        tree(rootTree_, {}, top, {});
    } catch (...) {
        release(std::move(top));
        writers_.drain();
        throw;
    }
    release(std::move(top));
    writers_.drain();
}

void RestoreWalk::tree(const BlobID& id, const RestorePath& at, const Folder& folder,
                       const RestoreSelection::Path& stringPath) {
    const auto entries = readAhead_.tree(id, stringPath);
    for (const auto& entry : *entries)
        this->entry(entry, at, folder, stringPath);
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

void RestoreWalk::entry(const TreeObject::Entry& entry, const RestorePath& at, const Folder& folder,
                        const RestoreSelection::Path& stringPath) {
    const std::string displayed = display(at, entry.name);
    std::optional<SafeName> name;
    try {
        name.emplace(entry.name);
    } catch (const PathSafetyViolation&) {
        rows_.add(failure(displayed, localized("that name is not safe to write to disk")));
        return;
    }
    RestorePath child = at;
    child.push_back(*name);
    RestoreSelection::Path childString = stringPath;
    childString.push_back(UTF8::repairing(entry.name));
    if (!selection_.includes(childString)) return;
    if (entry.status == TreeObject::Status::unreadable) {
        Result rows;
        rows.skipped.push_back(
            {displayed, entry.entryType == TreeObject::EntryType::directory
                            ? localized("this folder could not be read when the backup was made")
                            : localized("this file could not be read when the backup was made")});
        rows_.add(std::move(rows));
        return;
    }
    switch (entry.entryType) {
        case Type::directory:
            directoryEntry(entry, child, folder, childString, displayed);
            break;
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
}

void RestoreWalk::directoryEntry(const TreeObject::Entry& entry, const RestorePath& child,
                                 const Folder& folder, const RestoreSelection::Path& childString,
                                 const std::string& display) {
    std::optional<RestoreRoot::Folder> descriptor;
    try {
        descriptor.emplace(root_.directoryIn(folder->folder, child, 0755));
    } catch (const std::exception& error) {
        rows_.add(failure(display, sentence(error)));
        return;
    }
    Result made;
    made.directoriesRestored = 1;
    rows_.add(std::move(made));
    folder->pending.fetch_add(1, std::memory_order_relaxed);
    auto work = std::make_shared<FolderWork>(std::move(*descriptor), folder);
    if (entry.childTree) {
        try {
            tree(*entry.childTree, child, work, childString);
        } catch (const std::exception& error) {
            rows_.add(failure(display, sentence(error)));
            release(std::move(work));
            return;
        }
    }
    work->metadata = metadata(entry);
    work->display = display;
    work->place = rows_.place();
    release(std::move(work));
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
        collectGroups(rootTree_, 0);
    }
    const auto found = groups_->find(group);
    return found == groups_->end() ? nullptr : &found->second;
}

// A tree that cannot be read only hides the content it would have held.
void RestoreWalk::collectGroups(const BlobID& tree, int depth) {
    if (depth > maximumTreeDepth) return;
    std::vector<TreeObject::Entry> entries;
    try {
        entries = TreeObject::decode(source_.blob(tree));
    } catch (const std::exception&) {
        return;
    }
    for (auto& entry : entries) {
        if (entry.entryType == Type::directory && entry.childTree &&
            entry.status != TreeObject::Status::unreadable)
            collectGroups(*entry.childTree, depth + 1);
        if (entry.entryType == Type::file && entry.hardlinkGroup && entry.contentBlobs &&
            entry.status != TreeObject::Status::unreadable)
            groups_->try_emplace(*entry.hardlinkGroup, std::move(entry));
    }
}

}  // namespace tandrel::restore_detail
