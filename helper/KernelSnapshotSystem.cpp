#include "helper/SnapshotSystem.hpp"
#include "platform/files/FileSystemType.hpp"
#include "platform/files/SystemCalls.hpp"

#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tandrel {
namespace {

// The inode number of every btrfs subvolume's root folder.
constexpr ino_t subvolumeRoot = 256;

// The entry `name` of an open folder as a path the kernel resolves through the open
// descriptor, so the folder is the one held, whatever its path names by now.
std::string throughDescriptor(int folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

}  // namespace

bool KernelSnapshotSystem::keepsSnapshots(const std::string& volume) {
    return FileSystemType::isBTRFS(volume);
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
    if (::umount2(path.c_str(), UMOUNT_NOFOLLOW) == 0) return {Unmounted::Kind::unmounted, {}};
    const int error = errno;
    // Nothing is mounted there: a folder whose mount went away, a link, or nothing.
    if (error == EINVAL || error == ENOENT) return {Unmounted::Kind::notMounted, {}};
    return {Unmounted::Kind::failed,
            "The snapshot could not be unmounted (" + SystemCalls::errorText(error) + ")."};
}

std::optional<std::string> KernelSnapshotSystem::deleteSnapshot(int store,
                                                                const std::string& name) {
    struct stat status {};
    if (!SystemCalls::statusAt(store, name.c_str(), status)) {
        if (errno == ENOENT) return std::nullopt;
        return "The snapshot could not be examined (" + SystemCalls::errorText(errno) + ").";
    }
    if (!S_ISDIR(status.st_mode) || status.st_ino != subvolumeRoot)
        return "The snapshot's place holds something the helper did not make, so it was left "
               "alone.";
    btrfs_ioctl_vol_args arguments{};
    if (name.size() > BTRFS_PATH_NAME_MAX) return "The snapshot's name is too long.";
    std::memcpy(arguments.name, name.data(), name.size());
    // The kernel looks the name up inside the held store without following a link, and
    // refuses anything that is not a subvolume's root.
    if (SystemCalls::retryingEINTR(
            [&] { return ::ioctl(store, BTRFS_IOC_SNAP_DESTROY, &arguments); }) != 0)
        return "The snapshot could not be deleted (" + SystemCalls::errorText(errno) + ").";
    return std::nullopt;
}

}  // namespace tandrel
