#include "helper/ReadPlan.hpp"

#include "core/model/Exclusions.hpp"
#include "core/model/WholeComputer.hpp"
#include "core/util/PathText.hpp"

#include <algorithm>
#include <map>

namespace tandrel {
namespace {

bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with("/");
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string joined(const std::string& folder, const std::string& relative) {
    if (relative.empty()) return folder;
    return folder == "/" ? "/" + relative : folder + "/" + relative;
}

// `path` (inside `volume`) relative to it.
std::string relativeTo(const std::string& path, const std::string& volume) {
    if (path == volume) return {};
    return path.substr(volume == "/" ? 1 : volume.size() + 1);
}

}  // namespace

ReadPlan ReadPlan::make(const std::string& volumeGiven, const std::vector<Mount>& mounts,
                        const Nested& nested, const std::vector<std::string>& leaveOutGiven,
                        std::size_t maximum) {
    const std::string volume = PathText::standardizing(volumeGiven);
    std::vector<std::string> leaveOut;
    for (const std::string& path : leaveOutGiven)
        leaveOut.push_back(PathText::standardizing(path));
    // The kernel's folders and the rest a whole-computer backup never reads, as paths
    // of the live system.
    for (const std::string& folder : WholeComputer::systemFolders())
        if (folder.starts_with("/") && !folder.starts_with("/System/"))
            leaveOut.push_back(joined(volume, relativeTo(folder, "/")));
    // Matched as the backup's exclusions match them: a "*" component of a system folder
    // (every user's cache, rootless container stores) stands for any one name.
    const auto leftOut = [&](const std::string& path) {
        return std::any_of(leaveOut.begin(), leaveOut.end(), [&](const std::string& folder) {
            return Exclusions::within(path, folder);
        });
    };

    // What is mounted where now: a later mount hides what was mounted at or below it.
    std::map<std::string, Mount> visible;
    std::string volumeSource;
    for (const Mount& mount : mounts) {
        const std::string point = PathText::standardizing(mount.mountPoint);
        if (point == volume) {
            volumeSource = mount.type == "btrfs" ? mount.source : std::string();
            visible.clear();
            continue;
        }
        if (!isInside(point, volume)) continue;
        std::erase_if(visible, [&](const auto& entry) { return isInside(entry.first, point); });
        visible[point] = mount;
    }
    std::vector<Mount> shown;
    for (const auto& [point, mount] : visible) {
        Mount one = mount;
        one.mountPoint = point;
        shown.push_back(one);
    }
    const std::set<std::string> notRead = WholeComputer::mountsLeftOut(shown, volume);

    ReadPlan plan;
    std::vector<std::string> snapshotted;  // sources whose nested subvolumes are wanted
    plan.items.push_back({"", volume, false});
    snapshotted.push_back(volume);
    std::size_t snapshots = 1;
    for (const auto& [point, mount] : visible) {
        if (leftOut(point) ||
            std::any_of(notRead.begin(), notRead.end(),
                        [&](const std::string& folder) { return isInside(point, folder); }))
            continue;
        const bool sameVolume =
            mount.type == "btrfs" && !volumeSource.empty() && mount.source == volumeSource;
        const bool live = !sameVolume || snapshots >= maximum;
        plan.items.push_back({relativeTo(point, volume), point, live});
        if (!live) {
            ++snapshots;
            snapshotted.push_back(point);
        }
    }
    // Subvolumes nested in each snapshot, unless a mount covers their place.
    for (std::size_t i = 0; i < snapshotted.size(); ++i) {
        const std::string& subvolume = snapshotted[i];
        if (!nested) break;
        for (const std::string& relative : nested(subvolume)) {
            const std::string path = joined(subvolume, relative);
            const bool covered = std::any_of(visible.begin(), visible.end(), [&](const auto& e) {
                return e.first != subvolume && isInside(path, e.first) &&
                       isInside(e.first, subvolume);
            });
            if (covered || leftOut(path)) continue;
            const bool live = snapshots >= maximum;
            if (!live) ++snapshots;
            plan.items.push_back({relativeTo(path, volume), path, live});
        }
    }
    std::stable_sort(plan.items.begin(), plan.items.end(),
                     [](const Item& a, const Item& b) { return a.place < b.place; });
    return plan;
}

std::vector<std::string> ReadPlan::livePlaces() const {
    std::vector<std::string> places;
    for (const Item& item : items)
        if (item.live) places.push_back(item.source);
    return places;
}

}  // namespace tandrel
