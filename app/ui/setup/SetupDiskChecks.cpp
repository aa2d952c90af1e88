/*
 * Answers two questions about a chosen folder. isSameDisk compares the UUIDs of two volumes and
 * says false whenever either is unknown. otherBackupTool walks from the folder towards the root,
 * matching the entry names at each level, and stops early where the disk changes. The two share no
 * state.
 */
#include "app/ui/setup/SetupDiskChecks.hpp"

#include "core/wording/OtherBackupTools.hpp"
#include "platform/files/SystemCalls.hpp"
#include "storage/VolumeIdentity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace tandrel::views {

bool SetupDiskChecks::isSameDisk(std::string_view path, std::string_view homeFolder,
                                 const MountSources& sources) {
    if (path.empty()) return false;
    const auto home = VolumeIdentity::read(homeFolder, sources);
    if (!home) return false;
    const auto chosen = VolumeIdentity::read(path, sources);
    if (!chosen) return false;
    return home->volumeUUID && chosen->volumeUUID && *home->volumeUUID == *chosen->volumeUUID;
}

std::optional<std::string> SetupDiskChecks::otherBackupTool(std::string_view path) {
    if (path.empty()) return std::nullopt;
    namespace fs = std::filesystem;
    fs::path folder = fs::path(std::string(path)).lexically_normal();
    if (folder.is_relative()) folder = fs::absolute(folder).lexically_normal();
    // "/mnt/a/" keeps its trailing slash when normalised, and its parent_path is "/mnt/a": without
    // this step two of the six looks would go to the same folder.
    if (folder.has_filename() == false && folder != folder.root_path())
        folder = folder.parent_path();
    // The disk of the first folder that exists: a folder above it on another disk (the
    // system's, above a drive's mount point) says nothing about the chosen one.
    std::optional<dev_t> disk;
    for (int looked = 0; looked < 6; ++looked) {
        struct stat status {};
        if (SystemCalls::statusAt(AT_FDCWD, folder.c_str(), status, 0)) {
            if (disk && status.st_dev != *disk) return std::nullopt;
            disk = status.st_dev;
        }
        std::vector<std::string> entries;
        // A failed open or increment ends the loop without throwing; names gathered before it are
        // still matched.
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            entries.push_back(it->path().filename().string());
        if (auto tool = OtherBackupTools::foundIn(entries)) return tool;
        // The root is its own parent, so the walk ends there even with looks left.
        const fs::path parent = folder.parent_path();
        if (parent == folder) return std::nullopt;
        folder = parent;
    }
    return std::nullopt;
}

}  // namespace tandrel::views
