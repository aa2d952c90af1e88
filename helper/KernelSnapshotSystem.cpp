#include "helper/FolderDescent.hpp"
#include "helper/FolderPassage.hpp"
#include "helper/SnapshotSystem.hpp"
#include "platform/files/FileSystemType.hpp"
#include "platform/files/SystemCalls.hpp"

#include <endian.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandrel {
namespace {

// The inode number of every btrfs subvolume's root folder.
constexpr ino_t subvolumeRoot = 256;
// Nested subvolumes below one subvolume whose places are kept at most; any further
// ones are counted. The plan asks for no more than this, in shares that leave the
// system's and the caller's own places named whatever others make.
constexpr std::size_t mostNested = ReadPlan::mostFound;

// The entry `name` of an open folder as a path the kernel resolves through the open
// descriptor, so the folder is the one held, whatever its path names by now.
std::string throughDescriptor(int folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

// The system's root on a thread whose own root was set elsewhere (`conceal`), where
// absolute paths still start.
thread_local FileDescriptor systemRoot;

// Opens `path` below `folder` (AT_FDCWD: an absolute path from "/") one name at a
// time, following no symbolic link on the way and never going up ("." and ".." are
// refused). Walked by hand
// rather than with openat2, which a service's system-call filter may not know.
FileDescriptor openResolved(int folder, const std::string& path, int flags) {
    const int from = folder != AT_FDCWD    ? folder
                     : systemRoot.isOpen() ? systemRoot.get()
                                           : AT_FDCWD;
    FileDescriptor current =
        SystemCalls::openAt(from, from == AT_FDCWD ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!current.isOpen()) return current;
    std::vector<std::string> names;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty()) continue;
        if (name == "." || name == "..") {
            errno = EACCES;
            return FileDescriptor();
        }
        names.emplace_back(name);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        FileDescriptor next =
            SystemCalls::openAt(current.get(), names[i].c_str(),
                                (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
        if (!next.isOpen()) return next;
        current = std::move(next);
    }
    if (names.empty()) return SystemCalls::openAt(current.get(), ".", flags | O_CLOEXEC);
    return current;
}

// The folders above the place opened last on this thread from one top, kept open, so
// that the thousands of places one mount attaches deep in the same folders cost their
// own names, not every folder above them again. Mounting something at the place opened
// last leaves every folder kept (all above it) as it was; each mount is made on a
// thread of its own, so nothing kept outlives it.
struct KeptDescent {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;
    std::unique_ptr<FolderDescent> descent;
};
// Places read as they are and snapshots (all in one folder of the store) are kept apart:
// taken in turns through one, a snapshot between places deep in a heap would cost all
// the folders above the next place again.
thread_local KeptDescent keptSources;
thread_local KeptDescent keptSnapshots;
thread_local KeptDescent keptTargets;
// Only a thread set apart for one mount (`isolate`) keeps folders: anywhere else a path
// is resolved anew each time, as the folders on it may have changed since.
thread_local bool keepsFolders = false;

// As `openResolved`, through the folders kept in `kept` while `folder` (AT_FDCWD: the
// system's root) is the top they were opened from.
FileDescriptor openThrough(KeptDescent& kept, int folder, const std::string& path, int flags) {
    if (!keepsFolders) return openResolved(folder, path, flags);
    FileDescriptor root;
    int from = folder;
    if (from == AT_FDCWD) {
        root = systemRoot.isOpen()
                   ? SystemCalls::openAt(systemRoot.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                   : SystemCalls::openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!root.isOpen()) return root;
        from = root.get();
    }
    struct statx status {};
    if (!SystemCalls::extendedStatusAt(from, "", STATX_INO | STATX_MNT_ID, status, AT_EMPTY_PATH) ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return openResolved(folder, path, flags);
    const dev_t device = makedev(status.stx_dev_major, status.stx_dev_minor);
    if (!kept.descent || kept.device != device || kept.inode != status.stx_ino ||
        kept.mount != status.stx_mnt_id)
        kept = {device, status.stx_ino, status.stx_mnt_id,
                std::make_unique<FolderDescent>(from, false)};
    return kept.descent->open(path, flags);
}

// The id of the subvolume whose root folder is open at `fd`; nothing for any other
// folder.
std::optional<std::string> subvolumeOf(int fd) {
    struct stat status {};
    if (!SystemCalls::status(fd, status) || !S_ISDIR(status.st_mode) ||
        status.st_ino != subvolumeRoot)
        return std::nullopt;
    // Asked about the subvolume's own root, the kernel names the tree it is in.
    btrfs_ioctl_ino_lookup_args lookup{};
    lookup.objectid = subvolumeRoot;
    if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) != 0 || lookup.treeid == 0) return std::nullopt;
    return std::to_string(lookup.treeid);
}

// Items of `type` kept for `objectid` in the btrfs tree `tree` (each its key's offset and
// its bytes), from the offset `from` on, in order, as many as one search answers (at
// most `most`), searched through any descriptor on the file system; none when there
// are none, or when the search failed, which `errno` then tells (0 for none). Needs
// CAP_SYS_ADMIN.
struct TreeItem {
    std::uint64_t offset = 0;
    std::string bytes;
};
std::vector<TreeItem> treeItems(int fd, std::uint64_t tree, std::uint64_t objectid,
                                std::uint32_t type, std::uint64_t from, std::uint32_t most) {
    btrfs_ioctl_search_args search{};
    search.key.tree_id = tree;
    search.key.min_objectid = search.key.max_objectid = objectid;
    search.key.min_type = search.key.max_type = type;
    search.key.min_offset = from;
    search.key.max_offset = search.key.max_transid = ~std::uint64_t{0};
    search.key.nr_items = most;
    if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH, &search) != 0) return {};
    errno = 0;
    std::vector<TreeItem> items;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < search.key.nr_items; ++i) {
        btrfs_ioctl_search_header header{};
        if (at + sizeof header <= sizeof search.buf)
            std::memcpy(&header, search.buf + at, sizeof header);
        if (at + sizeof header > sizeof search.buf || header.objectid != objectid ||
            header.type != type || at + sizeof header + header.len > sizeof search.buf) {
            errno = EIO;  // an answer that is not what was asked tells nothing
            return {};
        }
        items.push_back({header.offset, std::string(search.buf + at + sizeof header, header.len)});
        at += sizeof header + header.len;
    }
    return items;
}

// The first such item; nothing when there is none or the search failed (`errno` as above).
std::optional<TreeItem> firstTreeItem(int fd, std::uint64_t tree, std::uint64_t objectid,
                                      std::uint32_t type) {
    auto items = treeItems(fd, tree, objectid, type, 0, 1);
    if (items.empty()) return std::nullopt;
    return std::move(items.front());
}

// A reference between a subvolume and the one it hangs in (either way, as both are kept
// alike): the folder's inode in the parent and the name in that folder.
struct Reference {
    std::uint64_t folder = 0;
    std::string name;
};
std::optional<Reference> referenceIn(const TreeItem& item) {
    btrfs_root_ref reference{};
    if (item.bytes.size() < sizeof reference) return std::nullopt;
    std::memcpy(&reference, item.bytes.data(), sizeof reference);
    const std::size_t length = le16toh(reference.name_len);
    if (sizeof reference + length > item.bytes.size()) return std::nullopt;
    return Reference{le64toh(reference.dirid), item.bytes.substr(sizeof reference, length)};
}

// Where the subvolume `tree` hangs in its parent: the parent's tree, the folder's
// inode in it and the name in that folder. Needs CAP_SYS_ADMIN.
struct Hanging {
    std::uint64_t parent = 0;
    std::uint64_t folder = 0;
    std::string name;
};
std::optional<Hanging> hangingOf(int fd, std::uint64_t tree) {
    const auto item = firstTreeItem(fd, BTRFS_ROOT_TREE_OBJECTID, tree, BTRFS_ROOT_BACKREF_KEY);
    auto reference = item ? referenceIn(*item) : std::nullopt;
    if (!reference) return std::nullopt;
    return Hanging{item->offset, reference->folder, std::move(reference->name)};
}

// The name the child subvolume `tree` has in its folder `folder`, as the file system's
// tree of subvolumes records it. Needs CAP_SYS_ADMIN, but no right on any folder.
std::optional<std::string> recordedName(int fd, std::uint64_t tree, std::uint64_t folder) {
    auto hanging = hangingOf(fd, tree);
    if (!hanging || hanging->folder != folder) return std::nullopt;
    return std::move(hanging->name);
}

// Where the child subvolume `tree` lies below the subvolume open at `fd`, found
// whatever the modes of the folders on the way: a home closed to everyone else hides
// nothing from the helper.
std::optional<std::string> privilegedPath(int fd, std::uint64_t tree, std::uint64_t folder) {
    btrfs_ioctl_ino_lookup_args lookup{};
    lookup.objectid = folder;
    if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) != 0) return std::nullopt;
    const auto name = recordedName(fd, tree, folder);
    if (!name) return std::nullopt;
    std::string path(lookup.name, ::strnlen(lookup.name, sizeof lookup.name));
    if (!path.empty() && path.back() != '/') path += '/';
    return path + *name;
}

// The folders of one subvolume's tree by their inode numbers, each told once from the
// file system's own records (its parent and its name there), so that the places of
// thousands of subvolumes deep in one folder, or in folders beside each other there,
// cost their own names and not every folder above them again. Needs CAP_SYS_ADMIN, but
// no right on any folder.
class FolderNames {
public:
    FolderNames(int fd, std::uint64_t tree) : fd_(fd), tree_(tree) {}

    // The path of the folder `folder` relative to the subvolume's root ("" for the root
    // itself), valid until the next call; nothing when it cannot be told.
    const std::string* pathOf(std::uint64_t folder) {
        if (const auto path = paths_.find(folder); path != paths_.end()) return &path->second;
        std::vector<const std::string*> names;  // from `folder` up
        const std::string* known = nullptr;     // a path told before, where the walk up ends
        std::uint64_t at = folder;
        for (std::size_t steps = 0; at != subvolumeRoot; ++steps) {
            if (const auto path = paths_.find(at); path != paths_.end()) {
                known = &path->second;
                break;
            }
            // Deeper than any folder can be: a loop in what was read.
            if (steps > limit) return nullptr;
            auto entry = parents_.find(at);
            if (entry == parents_.end()) {
                auto up = parentOf(at);
                if (!up) return nullptr;
                entry = parents_.emplace(at, std::move(*up)).first;
            }
            names.push_back(&entry->second.name);
            at = entry->second.parent;
        }
        std::string path = known ? *known : std::string();
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (!path.empty()) path += '/';
            path += **name;
        }
        // Kept whole while they take little room, so that a folder's path is built once.
        if (kept_ + path.size() > keptRoom) {
            last_ = std::move(path);
            return &last_;
        }
        kept_ += path.size();
        return &paths_.emplace(folder, std::move(path)).first->second;
    }

private:
    // Folders above one another at most, and the room for paths kept whole.
    static constexpr std::size_t limit = 1 << 20;
    static constexpr std::size_t keptRoom = 8 << 20;
    struct Above {
        std::uint64_t parent = 0;
        std::string name;
    };

    // The folder's entry in its parent, as the tree records it.
    std::optional<Above> parentOf(std::uint64_t folder) const {
        const auto item = firstTreeItem(fd_, tree_, folder, BTRFS_INODE_REF_KEY);
        btrfs_inode_ref reference{};
        if (!item || item->bytes.size() < sizeof reference) return std::nullopt;
        std::memcpy(&reference, item->bytes.data(), sizeof reference);
        const std::size_t length = le16toh(reference.name_len);
        if (length == 0 || sizeof reference + length > item->bytes.size()) return std::nullopt;
        std::string name = item->bytes.substr(sizeof reference, length);
        if (name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
        return Above{item->offset, std::move(name)};
    }

    int fd_;
    std::uint64_t tree_;
    std::unordered_map<std::uint64_t, Above> parents_;
    std::unordered_map<std::uint64_t, std::string> paths_;
    std::string last_;  // the last path told, when there was no room to keep it
    std::size_t kept_ = 0;
};

// The subvolumes directly below the subvolume open at `fd`, relative to it, each handed
// to `found`, or counted in `unnamed` where its place cannot be told. One gone
// meanwhile is not there.
void childrenOf(int fd, const std::function<void(const std::string&, std::uint64_t)>& found,
                std::size_t& unnamed, const std::function<bool()>& stopped) {
    btrfs_ioctl_ino_lookup_args own{};
    own.objectid = subvolumeRoot;
    std::optional<FolderNames> folders;
    if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &own) == 0 && own.treeid != 0)
        folders.emplace(fd, own.treeid);
    // One child, `tree` in the folder `folder`, with its name where the tree's records
    // told it; its place is built in room used again for the next.
    std::string place;
    const auto tell = [&](std::uint64_t tree, std::uint64_t folder, const std::string* name) {
        // Told from the tree's records: its folder's path, found once for all the
        // subvolumes in that folder, and its name.
        if (folders && name)
            if (const std::string* path = folders->pathOf(folder)) {
                if (path->empty()) {
                    found(*name, tree);
                } else {
                    place.assign(*path).append("/").append(*name);
                    found(place, tree);
                }
                return;
            }
        btrfs_ioctl_ino_lookup_user_args lookup{};
        lookup.dirid = folder;
        lookup.treeid = tree;
        // Fails for a subvolume gone meanwhile; for one whose folders this process
        // may not search, or whose path is longer than this call tells, the file
        // system's own records place it.
        if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP_USER, &lookup) != 0) {
            const int error = errno;
            if (auto path = privilegedPath(fd, lookup.treeid, lookup.dirid)) {
                found(*path, lookup.treeid);
            } else if (error != ENOENT) {
                ++unnamed;
            }
            return;
        }
        std::string path(lookup.path, ::strnlen(lookup.path, sizeof lookup.path));
        if (!path.empty() && path.back() != '/') path += '/';
        found(path + std::string(lookup.name, ::strnlen(lookup.name, sizeof lookup.name)),
              lookup.treeid);
    };
    // Listed from the file system's tree of subvolumes, each with its folder and its
    // name, dozens at one search: a folder of thousands of subvolumes costs their names,
    // not a call or two for each. Where that search fails, the rest are listed one call
    // each below.
    std::uint64_t next = 0;
    while (folders) {
        if (stopped && stopped()) return;
        const auto items = treeItems(fd, BTRFS_ROOT_TREE_OBJECTID, own.treeid, BTRFS_ROOT_REF_KEY,
                                     next, ~std::uint32_t{0});
        if (items.empty() && errno == 0) return;
        if (items.empty()) break;
        for (const TreeItem& item : items) {
            // However cheap each place is told, a walk out of time ends here.
            if (stopped && stopped()) return;
            const auto reference = referenceIn(item);
            if (reference) {
                tell(item.offset, reference->folder, &reference->name);
            } else {
                ++unnamed;
            }
            next = item.offset + 1;
        }
    }
    btrfs_ioctl_get_subvol_rootref_args references{};
    references.min_treeid = next;
    for (;;) {
        if (stopped && stopped()) return;
        const int result = ::ioctl(fd, BTRFS_IOC_GET_SUBVOL_ROOTREF, &references);
        const bool more = result != 0 && errno == EOVERFLOW;
        if (result != 0 && !more) break;
        for (std::uint8_t i = 0; i < references.num_items; ++i) {
            if (stopped && stopped()) return;
            const std::uint64_t tree = references.rootref[i].treeid;
            const std::uint64_t folder = references.rootref[i].dirid;
            const auto name = folders ? recordedName(fd, tree, folder) : std::nullopt;
            tell(tree, folder, name ? &*name : nullptr);
        }
        if (!more || references.num_items == 0) break;
        references.min_treeid = references.rootref[references.num_items - 1].treeid + 1;
        references.num_items = 0;
    }
}

// `what` and the system's reason for `error`, as a sentence; gone when the error says
// that a name on the way is missing or no longer a folder.
SnapshotSystem::Failure failed(const std::string& what, int error) {
    return {what + " (" + SystemCalls::errorText(error) + ").",
            error == ENOENT || error == ENOTDIR};
}

// Why the standing of a place on `way` (from `volume`) could not be told: the folder on
// it whose access list could not be read, named.
std::string unjudgedText(const std::string& volume, const std::vector<FolderDescent::Folder>& way) {
    std::string folder = volume;
    for (const FolderDescent::Folder& step : way) {
        if (!step.name.empty()) folder += (folder.ends_with('/') ? "" : "/") + step.name;
        if (step.unjudged != 0)
            return "The access list of " + folder + " could not be read (" +
                   SystemCalls::errorText(step.unjudged) +
                   "), so what this user may read there cannot be told.";
    }
    return "What this user may read in " + folder + " cannot be told.";
}

}  // namespace

std::string KernelSnapshotSystem::fileSystemOf(const std::string& volume) {
    return FileSystemType::nameOf(volume).value_or("");
}

std::vector<Mount> KernelSnapshotSystem::mounts() {
    return MountTable::current();
}

ReadPlan::Found KernelSnapshotSystem::nestedSubvolumes(const std::string& path,
                                                       const ReadPlan::PassOver& passOver,
                                                       const std::function<bool()>& stopped) {
    ReadPlan::Found all;
    const FileDescriptor top = openResolved(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    if (!top.isOpen() || !subvolumeOf(top.get())) return all;
    // Breadth first, a few folders open at a time however deep they are nested; each
    // reached from the folders it shares with the one before, not from the top again.
    // Within this file system and this subvolume's mount only: another mount in its place
    // is listed on its own.
    FolderDescent descent(top.get(), true);
    // The places still to look into, as their index in what was found (none: the top),
    // so that a long path is held once, however far the walk has come.
    std::deque<std::optional<std::size_t>> pending{std::nullopt};
    // Each place is built here, in room used again, and kept only when it is listed: a
    // heap of thousands of long places passed over costs no memory of its own.
    std::string relative;
    while (!pending.empty()) {
        const std::optional<std::size_t> index = pending.front();
        pending.pop_front();
        FileDescriptor opened;
        if (stopped && stopped()) break;
        if (index) {
            opened = descent.open(all.subvolumes[*index], O_RDONLY | O_DIRECTORY);
            if (!opened.isOpen()) {
                // Gone meanwhile, or covered by another mount: nothing of it to list.
                if (errno != ENOENT && errno != ENOTDIR && errno != EXDEV) ++all.unnamed;
                continue;
            }
        }
        childrenOf(
            index ? opened.get() : top.get(),
            [&](const std::string& child, std::uint64_t tree) {
                if (index) {
                    // Looked up again each time: what was found grows meanwhile.
                    relative.assign(all.subvolumes[*index]).append("/").append(child);
                }
                const std::string& place = index ? relative : child;
                if (passOver && passOver(place)) return;
                if (all.subvolumes.size() >= mostNested) {
                    ++all.unnamed;
                    return;
                }
                pending.push_back(all.subvolumes.size());
                all.subvolumes.push_back(place);
                all.identities.push_back(std::to_string(tree));
            },
            all.unnamed, stopped);
    }
    return all;
}

std::optional<std::string> KernelSnapshotSystem::placeOfSubvolume(const std::string& within,
                                                                  const std::string& identity) {
    const FileDescriptor top = openResolved(AT_FDCWD, within, O_RDONLY | O_DIRECTORY);
    const auto topTree = top.isOpen() ? subvolumeOf(top.get()) : std::nullopt;
    std::uint64_t tree = 0;
    if (!topTree || identity.empty() ||
        identity.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        tree = std::stoull(identity);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Up from the subvolume, one parent at a time, until `within`; nesting deeper than
    // any path can hold is no place.
    std::string relative;
    for (int depth = 0; depth < 2048; ++depth) {
        if (std::to_string(tree) == *topTree) {
            if (relative.empty()) return std::nullopt;
            return within == "/" ? "/" + relative : within + "/" + relative;
        }
        const auto hanging = hangingOf(top.get(), tree);
        if (!hanging) return std::nullopt;
        btrfs_ioctl_ino_lookup_args lookup{};
        lookup.treeid = hanging->parent;
        lookup.objectid = hanging->folder;
        if (::ioctl(top.get(), BTRFS_IOC_INO_LOOKUP, &lookup) != 0) return std::nullopt;
        std::string folder(lookup.name, ::strnlen(lookup.name, sizeof lookup.name));
        if (!folder.empty() && folder.back() != '/') folder += '/';
        relative = folder + hanging->name + (relative.empty() ? "" : "/" + relative);
        tree = hanging->parent;
    }
    return std::nullopt;
}

SnapshotSystem::Standing KernelSnapshotSystem::standingOf(const std::string& volume,
                                                          const std::string& path,
                                                          const PeerCredentials& caller) {
    return standingsFor(volume, caller)(path);
}

SnapshotSystem::Standings KernelSnapshotSystem::standingsFor(const std::string& volume,
                                                             const PeerCredentials& caller) {
    const FileDescriptor top = openResolved(AT_FDCWD, volume, O_PATH | O_DIRECTORY);
    if (!top.isOpen()) return [](const std::string&) { return Standing{std::nullopt}; };
    // Each folder on the way is judged once, when first passed through: one they may
    // pass through but not list hides the names in it from them, so nothing below it is
    // theirs to be shown.
    const auto descent = std::make_shared<FolderDescent>(
        top.get(), false,
        [caller](FolderDescent::Folder& folder, const FolderDescent::Folder* above) {
            if (above && (!above->reachable || above->unjudged != 0)) {
                // Closed above, or not to be told above: nothing below is judged anew.
                folder.reachable = false;
                folder.unjudged = above->unjudged;
            } else {
                const auto lists = FolderPassage::mayList(folder.fd.get(), folder.status, caller);
                folder.reachable = lists.value_or(false);
                folder.unjudged = lists ? 0 : (errno != 0 ? errno : EIO);
            }
            folder.othersOnTheWay =
                (above && above->othersOnTheWay) ||
                (folder.status.st_uid != 0 && folder.status.st_uid != caller.uid);
        });
    return [descent, volume](const std::string& path) {
        Standing standing;
        const std::string_view relative =
            path.size() > volume.size()
                ? std::string_view(path).substr(volume == "/" ? 1 : volume.size() + 1)
                : std::string_view();
        // No link is followed: what a subvolume's place names is folders alone.
        struct stat status {};
        if (!descent->status(relative, status)) {
            standing.owner.reset();
            return standing;
        }
        standing.owner = status.st_uid;
        // The volume itself has no folder on its way.
        if (relative.empty()) return standing;
        const auto& way = descent->way();
        standing.reachable = way.back().reachable;
        standing.othersOnTheWay = way.back().othersOnTheWay;
        if (way.back().unjudged != 0) standing.unjudged = unjudgedText(volume, way);
        return standing;
    };
}

std::optional<std::string> KernelSnapshotSystem::makeSubvolume(int folder, const std::string& name,
                                                               mode_t mode) {
    btrfs_ioctl_vol_args arguments{};
    if (name.size() > BTRFS_PATH_NAME_MAX) return "The name " + name + " is too long.";
    std::memcpy(arguments.name, name.data(), name.size());
    if (SystemCalls::retryingEINTR(
            [&] { return ::ioctl(folder, BTRFS_IOC_SUBVOL_CREATE, &arguments); }) != 0)
        return "The subvolume " + name + " could not be made (" + SystemCalls::errorText(errno) +
               ").";
    const FileDescriptor made =
        SystemCalls::openAt(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (const int error = made.isOpen() ? SystemCalls::changeMode(made.get(), mode) : errno;
        error != 0)
        return "The subvolume " + name + " could not be given its mode (" +
               SystemCalls::errorText(error) + ").";
    return std::nullopt;
}

SnapshotSystem::Made KernelSnapshotSystem::snapshot(const std::string& source, int into,
                                                    const std::string& name) {
    const FileDescriptor from = openResolved(AT_FDCWD, source, O_RDONLY | O_DIRECTORY);
    if (!from.isOpen()) return {std::nullopt, failed(source + " could not be opened", errno)};
    // A plain folder in its place now: the snapshot above it holds that as it is.
    if (!subvolumeOf(from.get()))
        return {std::nullopt, {source + " is not a btrfs subvolume, so it has no snapshot.", true}};
    btrfs_ioctl_vol_args_v2 arguments{};
    if (name.size() > BTRFS_SUBVOL_NAME_MAX)
        return {std::nullopt, {"The snapshot's name is too long."}};
    arguments.fd = from.get();
    arguments.flags = BTRFS_SUBVOL_RDONLY;
    std::memcpy(arguments.name, name.data(), name.size());
    if (SystemCalls::retryingEINTR(
            [&] { return ::ioctl(into, BTRFS_IOC_SNAP_CREATE_V2, &arguments); }) != 0)
        return {std::nullopt, failed("No snapshot of " + source + " could be made", errno)};
    if (auto made = subvolumeID(into, name)) return {made, {}};
    return {std::nullopt,
            {"The snapshot of " + source + " could not be examined (" +
             SystemCalls::errorText(errno) + ")."}};
}

std::optional<std::string> KernelSnapshotSystem::subvolumeID(int folder, const std::string& name) {
    const FileDescriptor opened =
        SystemCalls::openAt(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!opened.isOpen()) return std::nullopt;
    return subvolumeOf(opened.get());
}

std::optional<std::string> KernelSnapshotSystem::deleteSnapshot(int folder, const std::string& name,
                                                                const std::string& subvolume) {
    struct stat status {};
    if (!SystemCalls::statusAt(folder, name.c_str(), status)) {
        if (errno == ENOENT) return std::nullopt;
        return "The snapshot could not be examined (" + SystemCalls::errorText(errno) + ").";
    }
    if (subvolumeID(folder, name) != subvolume)
        return "The snapshot's place holds something the helper did not make, so it was left "
               "alone.";
    btrfs_ioctl_vol_args arguments{};
    if (name.size() > BTRFS_PATH_NAME_MAX) return "The snapshot's name is too long.";
    std::memcpy(arguments.name, name.data(), name.size());
    // The kernel looks the name up inside the held folder without following a link, and
    // refuses anything that is not a subvolume's root.
    if (SystemCalls::retryingEINTR(
            [&] { return ::ioctl(folder, BTRFS_IOC_SNAP_DESTROY, &arguments); }) != 0)
        return "The snapshot could not be deleted (" + SystemCalls::errorText(errno) + ").";
    return std::nullopt;
}

std::optional<SnapshotSystem::Failure> KernelSnapshotSystem::attach(const std::string& source,
                                                                    int target,
                                                                    const std::string& place,
                                                                    const std::string& named) {
    // A place read as it is is named by its own path; a snapshot by the place it shows.
    const FileDescriptor from = openThrough(source == named ? keptSources : keptSnapshots, AT_FDCWD,
                                            source, O_PATH | O_DIRECTORY);
    if (!from.isOpen()) return failed(named + " could not be opened", errno);
    // A copy of that one mount (no mounts below it), not yet anywhere.
    const FileDescriptor tree(static_cast<int>(::syscall(
        SYS_open_tree, from.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH)));
    if (!tree.isOpen()) return failed(named + " could not be mounted", errno);
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
    if (::syscall(SYS_mount_setattr, tree.get(), "", AT_EMPTY_PATH, &attributes,
                  sizeof attributes) != 0)
        return failed(named + " could not be made read-only", errno);
    // Missing from the snapshot above it when it was taken away before that was made.
    const FileDescriptor at = openThrough(keptTargets, target, place, O_PATH | O_DIRECTORY);
    if (!at.isOpen())
        return failed("The place of " + named + " in the snapshot could not be opened", errno);
    if (::syscall(SYS_move_mount, tree.get(), "", at.get(), "",
                  MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
        return failed(named + " could not be mounted in the snapshot", errno);
    return std::nullopt;
}

std::optional<std::string> KernelSnapshotSystem::isolate() {
    // This thread alone: the others keep serving in the system's namespace.
    if (::unshare(CLONE_NEWNS) != 0)
        return "The snapshot could not be given a place of its own to be mounted in (" +
               SystemCalls::errorText(errno) + ").";
    // Nothing mounted here from now on reaches the system's namespace, nor the other way.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "The snapshot's own mounts could not be kept apart (" +
               SystemCalls::errorText(errno) + ").";
    // This thread makes one mount: the folders it passes through are kept for it alone.
    keptSources = {};
    keptSnapshots = {};
    keptTargets = {};
    keepsFolders = true;
    return std::nullopt;
}

std::optional<std::string> KernelSnapshotSystem::conceal(int empty) {
    // Every account reads a thread's table of mounts (/proc/<pid>/task/<tid>/mountinfo
    // takes no check of who asks), but it lists only the mounts its root reaches: with
    // its root in a folder below which nothing is mounted, it lists none of the view's.
    // The system's root, in this thread's namespace, is where paths still start.
    systemRoot = SystemCalls::openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!systemRoot.isOpen() || ::fchdir(empty) != 0 || ::chroot(".") != 0)
        return "The snapshot's mounts could not be kept out of sight while they are made (" +
               SystemCalls::errorText(errno) + ").";
    return std::nullopt;
}

std::optional<std::string> KernelSnapshotSystem::seal(int folder, const std::string& name,
                                                      FileDescriptor& view) {
    if (!isMountPoint(folder, name))
        return "The mounted snapshot could not be opened (" + SystemCalls::errorText(EINVAL) + ").";
    // A copy of the whole tree in a namespace of its own that no process is in, so no
    // table of mounts lists it; ".." at its top leads nowhere above it, and nothing of the
    // system's mounts stays held by it. The tree it was copied from goes with this
    // thread's namespace.
    view = FileDescriptor(static_cast<int>(
        ::syscall(SYS_open_tree, folder, name.c_str(),
                  OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW)));
    if (!view.isOpen())
        return "The mounted snapshot could not be set apart from the system's mounts (" +
               SystemCalls::errorText(errno) + ").";
    return std::nullopt;
}

bool KernelSnapshotSystem::subvolumeRemains(int folder, const std::string& subvolume) {
    std::uint64_t tree = 0;
    try {
        tree = std::stoull(subvolume);
    } catch (const std::exception&) {
        return false;
    }
    // A deleted subvolume keeps its root item until the file system has taken it apart,
    // which it does only once nothing holds any of its files or folders.
    const bool found =
        firstTreeItem(folder, BTRFS_ROOT_TREE_OBJECTID, tree, BTRFS_ROOT_ITEM_KEY).has_value();
    // Not knowing is taken as still there: it is given back again at the next sweep.
    return found || errno != 0;
}

void KernelSnapshotSystem::settle(int folder) {
    // A commit, after which the file system's cleaner is woken at once.
    (void)SystemCalls::retryingEINTR([&] { return ::ioctl(folder, BTRFS_IOC_SYNC, nullptr); });
}

bool KernelSnapshotSystem::isMountPoint(int folder, const std::string& name) {
    struct statx status {};
    if (!SystemCalls::extendedStatusAt(folder, name.c_str(), STATX_BASIC_STATS, status,
                                       AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT))
        return false;
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

SnapshotSystem::Unmounted KernelSnapshotSystem::unmount(int folder, const std::string& name) {
    const std::string path = throughDescriptor(folder, name);
    // Detached with everything mounted below it; what is still open in it stays
    // readable to whoever holds it, and nothing new can reach it.
    if (::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0)
        return {Unmounted::Kind::unmounted, {}};
    const int error = errno;
    // Nothing is mounted there: a folder whose mount went away, a link, or nothing.
    if (error == EINVAL || error == ENOENT) return {Unmounted::Kind::notMounted, {}};
    return {Unmounted::Kind::failed,
            "The snapshot could not be unmounted (" + SystemCalls::errorText(error) + ")."};
}

}  // namespace tandrel
