#include "core/model/WholeComputer.hpp"

#include "core/model/SnapshotMount.hpp"
#include "core/util/PathText.hpp"
#include "platform/files/FileSystemQueries.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tandrel {

const std::set<std::string>& WholeComputer::systemFolders() {
    static const std::set<std::string> folders = {
        // The kernel's and the running system's own trees, rebuilt at every start.
        "/proc",
        "/sys",
        "/dev",
        "/run",
        "/tmp",
        "/var/tmp",
        "/var/cache",
        // What the package managers of apps download again: Flatpak's system-wide
        // installs and the packages of installed Snaps.
        "/var/lib/flatpak",
        "/var/lib/snapd/snaps",
        // The caches of root and of the other users, which the home places, asked
        // about the running user's home alone, do not reach ("*": any one user).
        "/root/.cache",
        "/home/*/.cache",
        "/var/home/*/.cache",
        // The usual swap files; others are found in the kernel's list of swap areas.
        "/swapfile",
        "/swap.img",
        // The snapshots the helper keeps on the disk itself, each a whole copy of it.
        std::string(SnapshotMount::store),
    };
    static const std::set<std::string> withStores = [] {
        std::set<std::string> all = folders;
        all.insert(snapshotAndContainerStores().begin(), snapshotAndContainerStores().end());
        return all;
    }();
    return withStores;
}

const std::set<std::string>& WholeComputer::snapshotAndContainerStores() {
    static const std::set<std::string> stores = {
        // snapper's snapshots (openSUSE's default layout, and wherever snapper is set up
        // for the root or /home).
        "/.snapshots",
        "/home/.snapshots",
        // The btrfs storage drivers' image layers: Docker's, Podman's run as root, and
        // rootless Podman's in root's and every user's home ("*": any one user).
        "/var/lib/docker/btrfs",
        "/var/lib/containers/storage/btrfs",
        "/root/.local/share/containers/storage/btrfs",
        "/home/*/.local/share/containers/storage/btrfs",
        "/var/home/*/.local/share/containers/storage/btrfs",
    };
    return stores;
}

const std::set<std::string>& WholeComputer::names() {
    // What a file-system check puts back at the top of each disk.
    static const std::set<std::string> lostAndFound = {"lost+found"};
    return lostAndFound;
}

std::vector<std::string> WholeComputer::swapFiles(std::string_view procSwaps) {
    std::vector<std::string> files;
    std::size_t start = procSwaps.find('\n');  // the first line names the columns
    while (start != std::string_view::npos && start < procSwaps.size()) {
        const std::size_t end = std::min(procSwaps.find('\n', start + 1), procSwaps.size());
        const std::string_view line = procSwaps.substr(start + 1, end - start - 1);
        start = end;
        std::istringstream fields{std::string(line)};
        std::string name;
        std::string type;
        if (!(fields >> name >> type) || type != "file" || !name.starts_with('/')) continue;
        files.push_back(MountTable::unescaped(name));
    }
    return files;
}

namespace {

// The file systems of local disks, which hold the system and users' data.
bool isLocalDisk(std::string_view type) {
    static const std::set<std::string, std::less<>> types = {
        "ext2", "ext3", "ext4",     "xfs",    "btrfs",    "f2fs",
        "jfs",  "zfs",  "bcachefs", "nilfs2", "reiserfs", "vfat"};
    return types.contains(type);
}

bool isInside(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with("/");
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool mountedByTheDesktop(std::string_view mountPoint) {
    return isInside(mountPoint, "/media") || isInside(mountPoint, "/run/media");
}

}  // namespace

std::set<std::string> WholeComputer::mountsLeftOut(const std::vector<Mount>& mounts,
                                                   std::string_view root) {
    const std::string base = PathText::standardizing(root);
    std::vector<std::string> leftOut;
    for (const Mount& mount : mounts) {
        const std::string point = PathText::standardizing(mount.mountPoint);
        if (point == base || !isInside(point, base)) continue;
        const bool kept =
            isLocalDisk(mount.type) && !mount.removable && !mountedByTheDesktop(point);
        if (!kept) leftOut.push_back(point);
    }
    // Parents first, so that a mount inside one already left out is seen to be.
    std::sort(leftOut.begin(), leftOut.end());
    std::set<std::string> listed;
    for (const std::string& point : leftOut) {
        const auto within = [&](const std::string& folder) { return isInside(point, folder); };
        if (std::any_of(systemFolders().begin(), systemFolders().end(), within) ||
            std::any_of(listed.begin(), listed.end(), within))
            continue;
        listed.insert(point);
    }
    return listed;
}

Exclusions WholeComputer::exclusions(const Exclusions::Chosen& chosen,
                                     std::optional<std::string_view> backupPath,
                                     std::string_view root) {
    std::ifstream stream("/proc/swaps");
    const std::string swaps{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    return exclusions(chosen, backupPath, MountTable::current(), root, swapFiles(swaps));
}

Exclusions WholeComputer::exclusions(const Exclusions::Chosen& chosen,
                                     std::optional<std::string_view> backupPath,
                                     const std::vector<Mount>& mounts, std::string_view root,
                                     std::span<const std::string> swapFiles) {
    // The system's own places are the root's: the same names below a root that stands
    // in for the computer's.
    const std::string base = PathText::standardizing(root);
    std::set<std::string> folders;
    for (const std::string& folder : systemFolders())
        folders.insert(base == "/" ? folder : base + folder);
    folders.merge(mountsLeftOut(mounts, root));
    folders.insert(swapFiles.begin(), swapFiles.end());
    if (backupPath && !backupPath->empty()) folders.insert(PathText::standardizing(*backupPath));
    std::set<std::string> leftOutNames = Exclusions::defaultNames();
    leftOutNames.insert(names().begin(), names().end());
    return Exclusions(std::move(leftOutNames), Exclusions::defaultAnchoredPaths(), chosen,
                      std::move(folders));
}

WholeComputer::Access WholeComputer::access(const std::function<bool(std::string_view)>& canList) {
    const bool listed = canList ? canList(accessProbe) : FileSystemQueries::canList(accessProbe);
    return listed ? Access::granted : Access::needsFullDiskAccess;
}

AppLocation AppLocation::of(std::string_view bundlePath) {
    // A temporary folder holds an unpacked copy, or the mount of a self-mounting
    // application image, which goes when the program ends.
    if (isInside(bundlePath, "/tmp") || isInside(bundlePath, "/var/tmp")) return temporaryCopy;
    if (mountedByTheDesktop(bundlePath)) return diskImage;
    return installed;
}

}  // namespace tandrel
