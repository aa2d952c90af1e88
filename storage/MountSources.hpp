#pragma once
// Where Linux describes its mounted volumes. The system's places by default; tests
// point them at fixtures.

#include <string>

namespace tandrel {

struct MountSources {
    std::string mountInfo = "/proc/self/mountinfo";
    // Links named by volume UUID and by label, each to its block device.
    std::string diskByUUID = "/dev/disk/by-uuid";
    std::string diskByLabel = "/dev/disk/by-label";
    // Block devices by number ("8:17") and by kernel name ("sdb1").
    std::string sysDevBlock = "/sys/dev/block";
    std::string sysClassBlock = "/sys/class/block";

    static const MountSources& system();
};

}  // namespace tandrel
