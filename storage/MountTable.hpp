#pragma once
// The kernel's table of mounts and what sysfs and udev say about each device.
// Internal to the storage module.

#include "storage/MountSources.hpp"
#include "storage/VolumeIdentity.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tandrel::MountTable {

struct Entry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system mounted here
    std::string mountPoint;  // unescaped
    std::string fileSystemType;
    std::string source;  // unescaped
};

// The entries of mountinfo text in order; lines that do not parse are left out.
std::vector<Entry> parse(std::string_view mountInfo);
// The current table; empty when it cannot be read.
std::vector<Entry> read(const MountSources& sources);

// The entry that holds an absolute path free of links: the longest mount point
// containing it, the later of two on the same point. Nothing for an empty table.
const Entry* holding(const std::vector<Entry>& entries, std::string_view resolvedPath);

// Pseudo file systems and the system's own mounts, which are no volumes a user keeps
// folders on.
bool isHidden(const Entry& entry);

// What the system reports for the volume of an entry.
VolumeIdentity identity(const Entry& entry, const MountSources& sources, std::string lastKnownPath);

}  // namespace tandrel::MountTable
