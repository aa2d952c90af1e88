/*
 * Works out which folders a whole-machine backup skips, whether this process may read everything,
 * and what kind of place the application runs from. The shorter exclusions overload reads the
 * current mount table and hands over to the longer one, which joins the fixed system folders, the
 * mounts picked by mountsLeftOut and the repository's folder into one set. Nothing here keeps
 * state between calls except constant tables.
 */
#include "core/model/WholeMac.hpp"

#include "core/util/PathText.hpp"
#include "platform/files/FileSystemQueries.hpp"

#include <algorithm>

namespace tandrel {

const std::set<std::string>& WholeMac::systemFolders() {
    static const std::set<std::string> folders = {
        "/System/Volumes/Data/private/var/vm",
        "/System/Volumes/Data/Library/Caches",
        "/System/Volumes/Data/System/Library/Caches",
        "/proc",
        "/sys",
        "/dev",
        "/run",
        "/var/cache",
    };
    return folders;
}

namespace {

// The file systems of local disks, which hold the system and users' data.
bool isLocalDisk(std::string_view type) {
    // The transparent comparator std::less<> lets contains take the string_view without building a
    // std::string.
    static const std::set<std::string, std::less<>> types = {
        "ext2", "ext3", "ext4",     "xfs",    "btrfs",    "f2fs",
        "jfs",  "zfs",  "bcachefs", "nilfs2", "reiserfs", "vfat"};
    return types.contains(type);
}

// Matches whole path components: "/media/usb" is inside "/media", "/mediaserver" is not. The root
// needs its own case, because the separator test would look for a second slash right after "/".
bool isInside(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with("/");
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool mountedByTheDesktop(std::string_view mountPoint) {
    return isInside(mountPoint, "/media") || isInside(mountPoint, "/run/media");
}

}  // namespace

std::set<std::string> WholeMac::mountsLeftOut(const std::vector<Mount>& mounts,
                                              std::string_view root) {
    const std::string base = PathText::standardizing(root);
    std::vector<std::string> leftOut;
    for (const Mount& mount : mounts) {
        const std::string point = PathText::standardizing(mount.mountPoint);
        // The root's own mount is never a candidate, whatever its type, and mounts outside the
        // root are ignored.
        if (point == base || !isInside(point, base)) continue;
        const bool kept =
            isLocalDisk(mount.type) && !mount.removable && !mountedByTheDesktop(point);
        if (!kept) leftOut.push_back(point);
    }
    // Parents first, so that a mount inside one already left out is seen to be.
    std::sort(leftOut.begin(), leftOut.end());
    // Sorting puts "/mnt/nas" before "/mnt/nas/photos", so when both are left out only the first
    // is listed.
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

Exclusions WholeMac::exclusions(const Exclusions::Chosen& chosen,
                                std::optional<std::string_view> backupPath) {
    return exclusions(chosen, backupPath, MountTable::current());
}

Exclusions WholeMac::exclusions(const Exclusions::Chosen& chosen,
                                std::optional<std::string_view> backupPath,
                                const std::vector<Mount>& mounts, std::string_view root) {
    // A copy, so that the merge and the insert below leave the shared static set untouched.
    std::set<std::string> folders = systemFolders();
    folders.merge(mountsLeftOut(mounts, root));
    // An absent or empty path adds no folder; otherwise the repository is excluded so that the
    // backup does not read its own output.
    if (backupPath && !backupPath->empty()) folders.insert(PathText::standardizing(*backupPath));
    return Exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(), chosen,
                      std::move(folders));
}

WholeMac::Access WholeMac::access(const std::function<bool(std::string_view)>& canList) {
    const bool listed = canList ? canList(accessProbe) : FileSystemQueries::canList(accessProbe);
    return listed ? Access::granted : Access::needsFullDiskAccess;
}

// Judges by the text of the path alone; a path that matches neither pattern counts as installed.
AppLocation AppLocation::of(std::string_view bundlePath) {
    if (bundlePath.find("/AppTranslocation/") != std::string_view::npos) return temporaryCopy;
    if (bundlePath.starts_with("/Volumes/")) return diskImage;
    return installed;
}

}  // namespace tandrel
