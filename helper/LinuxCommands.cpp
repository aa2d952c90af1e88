/*
 * Looks a command up in a table by program and exact length, then lets the matching entry's
 * function check the arguments and build the steps to run. A command that matches no entry or
 * fails a check gives nullopt; nothing is executed here.
 */
#include "helper/LinuxCommands.hpp"

#include "core/model/SnapshotMount.hpp"

#include <string_view>

namespace tandrel::LinuxCommands {
namespace {

using Arguments = std::vector<std::string>;

constexpr const char* btrfs = "/usr/bin/btrfs";
constexpr const char* mountTool = "/usr/bin/mount";

// The store's entry for a mount folder: the same UUID.
std::string snapshotPath(const std::string& folder, const HelperPlaces& places) {
    // The substring keeps its slash, so a store "/s" and a folder "/m/ID" give "/s/ID".
    return places.snapshotStore + folder.substr(folder.rfind('/'));
}

std::optional<Plan> mountPlan(const Arguments& command, const HelperPlaces& places) {
    // Index 6 exists only because plan() matched a size of 7 before calling this.
    const std::string& folder = command[6];
    if (command[1] != "-o" || command[2] != "rdonly,nobrowse" || command[3] != "-s" ||
        !SnapshotMount::isSnapshotName(command[4]) || command[5] != SnapshotMount::volume ||
        !SnapshotMount::isMountFolder(folder))
        return std::nullopt;
    const std::string snapshot = snapshotPath(folder, places);
    // The order matters: the second step binds the snapshot that the first one creates.
    return Plan{
        {{{btrfs, "subvolume", "snapshot", "-r", places.dataVolume, snapshot}, mountStepLimit},
         {{mountTool, "--bind", "-o", "ro,nosuid,nodev", snapshot, places.realFolder(folder)},
          mountStepLimit}}};
}

struct Entry {
    std::string_view program;
    // Counts the program itself too: 7 is the program and six arguments.
    std::size_t size;
    std::optional<Plan> (*map)(const Arguments&, const HelperPlaces&);
};

constexpr Entry table[] = {
    {"/sbin/mount_apfs", 7, mountPlan},
};

}  // namespace

std::optional<Plan> plan(const std::vector<std::string>& command, const HelperPlaces& places) {
    for (const Entry& entry : table)
        if (!command.empty() && command.front() == entry.program && command.size() == entry.size)
            return entry.map(command, places);
    return std::nullopt;
}

}  // namespace tandrel::LinuxCommands
