// The walk of a snapshot's trees: one entry at a time, depth first, in stored order.

#include "restore/RestoreWalk.hpp"

#include "TandrelRepository/store/RepositoryPresentation.hpp"
#include "core/util/UTF8.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"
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
      rootTree_(rootTree) {}

void RestoreWalk::tree(const BlobID& id, const RestorePath& at, const Folder& folder,
                       const RestoreSelection::Path& stringPath) {
    const auto entries = readAhead_.tree(id, stringPath);
    for (const auto& entry : *entries)
        this->entry(entry, at, folder, stringPath);
}

void RestoreWalk::entry(const TreeObject::Entry& entry, const RestorePath& at, const Folder& folder,
                        const RestoreSelection::Path& stringPath) {
    const std::string displayed = display(at, entry.name);
    std::optional<SafeName> name;
    try {
        name.emplace(entry.name);
    } catch (const PathSafetyViolation&) {
        result.failures.push_back({displayed, localized("that name is not safe to write to disk")});
        return;
    }
    RestorePath child = at;
    child.push_back(*name);
    RestoreSelection::Path childString = stringPath;
    childString.push_back(UTF8::repairing(entry.name));
    if (!selection_.includes(childString)) return;
    if (entry.status == TreeObject::Status::unreadable) {
        result.skipped.push_back(
            {displayed, localized("this file could not be read when the backup was made")});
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
        case Type::blockDevice:
            result.skipped.push_back({displayed, localized("this was a %@ and was not recreated",
                                                           {kindWord(entry.entryType)})});
            break;
    }
}

void RestoreWalk::directoryEntry(const TreeObject::Entry& entry, const RestorePath& child,
                                 const Folder& folder, const RestoreSelection::Path& childString,
                                 const std::string& display) {
    std::optional<Folder> descriptor;
    try {
        descriptor.emplace(root_.directoryIn(folder, child, 0755));
    } catch (const std::exception& error) {
        result.failures.push_back({display, sentence(error)});
        return;
    }
    ++result.directoriesRestored;
    if (entry.childTree) {
        try {
            tree(*entry.childTree, child, *descriptor, childString);
        } catch (const std::exception& error) {
            result.failures.push_back({display, sentence(error)});
            return;
        }
    }
    recordOutcomes(MetadataApply::apply(metadata(entry), descriptor->get()), display, result);
}

// The link's metadata is applied through its folder's descriptor and its raw name,
// never through a path rebuilt from decoded names, and only while the name still
// holds a link.
void RestoreWalk::symlinkEntry(const TreeObject::Entry& entry, const RestorePath& child,
                               const Folder& folder, const std::string& display) {
    const int directory = folder.get();
    if (!entry.symlinkTarget) {
        result.failures.push_back({display, localized("the backup has no target for this link")});
        return;
    }
    try {
        root_.createSymlinkIn(folder, child, *entry.symlinkTarget);
    } catch (const std::exception& error) {
        result.failures.push_back({display, sentence(error)});
        return;
    }
    ++result.symlinksRestored;
    const std::string name(child.back().raw());
    if (!holdsLink(directory, name, *entry.symlinkTarget)) {
        result.unpreserved.push_back(
            {display, "metadata",
             localized("the link was replaced before its metadata could be put back")});
        return;
    }
    const std::string place = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
    try {
        recordOutcomes(MetadataApply::apply(metadata(entry), place), display, result);
    } catch (const std::exception& error) {
        result.unpreserved.push_back({display, "metadata", sentence(error)});
    }
}

void RestoreWalk::fileEntry(const TreeObject::Entry& entry, const RestorePath& child,
                            const Folder& folder, const std::string& display) {
    if (entry.hardlinkGroup) {
        if (const auto anchor = hardLinkAnchors_.find(*entry.hardlinkGroup);
            anchor != hardLinkAnchors_.end()) {
            try {
                root_.createHardLink(child, anchor->second);
                ++result.hardLinksRestored;
            } catch (const std::exception& error) {
                result.failures.push_back({display, sentence(error)});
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
            result.failures.push_back(
                {display, localized("the backup holds no content for this hard-linked file")});
            return;
        }
    }
    try {
        restoreFile(entry, *content, child, folder, display);
    } catch (const std::exception& error) {
        result.failures.push_back({display, sentence(error)});
        return;
    }
    if (entry.hardlinkGroup) hardLinkAnchors_.emplace(*entry.hardlinkGroup, child);
    ++result.filesRestored;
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
