#pragma once
// What a backup of the whole machine needs beyond a folder backup: the logical root,
// the system folders never worth reading, exclusions that also leave out the backup's
// own repository, and whether this process may read everything. Also where the
// application runs from, since scheduled backups need an installed copy.

#include "core/model/Exclusions.hpp"
#include "platform/system/DataVolume.hpp"
#include "platform/system/MountTable.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

namespace WholeComputer {

// The logical root of a whole-machine backup: this system's data volume.
inline constexpr std::string_view dataVolume = DataVolume::mountPoint;

// Places left out of every whole-machine backup: the kernel's and the running system's
// own trees (/proc, /sys, /dev, /run), the temporary folders, /var/cache, the installs
// Flatpak and Snap download again, root's and every user's cache folder (a "*"
// component stands for any one name), the usual swap files, the snapshot helper's own
// store and the stores of snapshots and container layers (snapshotAndContainerStores).
const std::set<std::string>& systemFolders();

// The stores of snapshots and container layers, each subvolume of them a whole tree:
// snapper's snapshots of the system and of /home (earlier states of what the backup
// reads) and the btrfs layer stores of Docker, of Podman run as root and of rootless
// Podman in root's and every user's home (re-created from their images; the
// containers' volumes stay in). A "*" component stands for any one name.
const std::set<std::string>& snapshotAndContainerStores();

// Names left out of a whole-machine backup beyond the built-in ones: "lost+found".
const std::set<std::string>& names();

// The swap files the kernel lists in the text of /proc/swaps (partitions are not files).
std::vector<std::string> swapFiles(std::string_view procSwaps);

// A folder that only a process allowed to read everything may list. On Linux that is
// the superuser's home folder (mode 0700): listing it takes root or the capability to
// bypass read permission, exactly what a whole-machine backup needs.
inline constexpr std::string_view accessProbe = "/root";

class Access {
public:
    enum Value : std::uint8_t { granted, needsFullDiskAccess };
    constexpr Access(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // What to do about it; nothing when access is granted.
    std::optional<std::string> sentence() const;

private:
    Value value_;
};

// The mount points below `root` that a whole-machine backup does not cross into: every
// file system that is not a local disk's (pseudo and temporary file systems, network
// shares, FUSE, images such as squashfs), and any on a removable or USB disk or mounted
// by the desktop under /media or /run/media. The root's own file system and the local
// disks mounted below it (a separate /home or /var) stay in. Mounts inside the system
// folders or inside one already left out are not listed again.
std::set<std::string> mountsLeftOut(const std::vector<Mount>& mounts,
                                    std::string_view root = dataVolume);

// The exclusions of a whole-machine backup of `root`: the built-in rules and `names`,
// the user's choice, the system folders below the root, the mounts left out, the swap
// files and, when given, the repository's own folder. Without `mounts`, those of this
// process's mount table below the root and the swap files the kernel lists.
Exclusions exclusions(const Exclusions::Chosen& chosen, std::optional<std::string_view> backupPath,
                      std::string_view root = dataVolume);
Exclusions exclusions(const Exclusions::Chosen& chosen, std::optional<std::string_view> backupPath,
                      const std::vector<Mount>& mounts, std::string_view root = dataVolume,
                      std::span<const std::string> swapFiles = {});

// Asks `canList` once about `accessProbe`. The default lists the folder; any failure
// counts as no access.
Access access(const std::function<bool(std::string_view)>& canList = nullptr);

}  // namespace WholeComputer

// Where the application runs from, judged by its own bundle path.
class AppLocation {
public:
    // temporaryCopy: inside a temporary folder; diskImage: on a drive the desktop mounted.
    enum Value : std::uint8_t { installed, temporaryCopy, diskImage };
    constexpr AppLocation(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static AppLocation of(std::string_view bundlePath);
    // The warning for a copy that cannot run scheduled backups; nothing when installed.
    std::optional<std::string> sentence() const;

private:
    Value value_;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::WholeComputer::Access> {
    std::size_t operator()(tandrel::WholeComputer::Access access) const noexcept {
        return static_cast<std::size_t>(static_cast<tandrel::WholeComputer::Access::Value>(access));
    }
};

template <>
struct std::hash<tandrel::AppLocation> {
    std::size_t operator()(tandrel::AppLocation location) const noexcept {
        return static_cast<std::size_t>(static_cast<tandrel::AppLocation::Value>(location));
    }
};
