#pragma once
// The file systems mounted where this process can see them, as the kernel lists them
// in /proc/self/mountinfo, each with whether the disk under it can be taken away.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct Mount {
    std::string mountPoint;  // absolute, with the kernel's octal escapes undone
    std::string type;        // "ext4", "tmpfs", "nfs4", "fuse.sshfs", ...
    std::string source;      // "/dev/sda2", "server:/export", "tmpfs", ...
    bool removable = false;  // the disk under it is a removable or USB device
    friend bool operator==(const Mount&, const Mount&) = default;
};

namespace MountTable {

// Whether the block device `source` names ("/dev/sdb1") can be removed: its disk says
// so in sysfs or hangs off USB. False for anything that is not a block device.
using RemovableDevice = std::function<bool(std::string_view source)>;
bool removableDevice(std::string_view source);

// The mounts in the order the kernel lists them; empty when the table cannot be read.
std::vector<Mount> current(const RemovableDevice& removable = removableDevice);

// A path field of the kernel's tables with its octal escapes ("\040" and the like, for
// space, tab, newline and backslash) undone.
std::string unescaped(std::string_view field);

// The mounts of a mountinfo text; lines that do not parse are skipped.
std::vector<Mount> parse(std::string_view mountinfo, const RemovableDevice& removable);

}  // namespace MountTable
}  // namespace tandrel
