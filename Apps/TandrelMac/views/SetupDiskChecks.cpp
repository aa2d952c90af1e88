/*
 * Judges a chosen backup folder in two independent ways, by comparing volume UUIDs and by looking
 * at folder entries up the path. Neither keeps state, and what cannot be determined gives false.
 */
#include "Apps/TandrelMac/views/SetupDiskChecks.hpp"

#include "core/wording/TimeMachineComparison.hpp"
#include "storage/VolumeIdentity.hpp"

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
    // Both UUIDs must be present before they are compared, so two volumes without one never count
    // as the same disk.
    return home->volumeUUID && chosen->volumeUUID && *home->volumeUUID == *chosen->volumeUUID;
}

bool SetupDiskChecks::isTimeMachineDrive(std::string_view path) {
    if (path.empty()) return false;
    namespace fs = std::filesystem;
    fs::path folder = fs::path(std::string(path)).lexically_normal();
    if (folder.is_relative()) folder = fs::absolute(folder).lexically_normal();
    // A trailing slash would make the first parent the same folder again and waste a look: "/a/b/"
    // becomes "/a/b", whose parent is "/a".
    if (folder.has_filename() == false && folder != folder.root_path())
        folder = folder.parent_path();
    for (int looked = 0; looked < 6; ++looked) {
        std::vector<std::string> entries;
        std::error_code error;
        // A listing error ends the loop without throwing; the names gathered so far are still
        // judged.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            entries.push_back(it->path().filename().string());
        if (ImportFromTimeMachine::looksLikeTimeMachine(entries)) return true;
        const fs::path parent = folder.parent_path();
        // The root is its own parent, so the climb ends there.
        if (parent == folder) return false;
        folder = parent;
    }
    return false;
}

}  // namespace tandrel::views
