#include "core/model/RestoreSelection.hpp"

#include "core/util/PathText.hpp"
#include "platform/files/FileSystemQueries.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace tandrel {
namespace {

bool isPrefix(std::span<const std::string> prefix, std::span<const std::string> path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

void RestoreSelection::add(const Path& path) {
    nothingChosen = false;
    for (const Path& selected : paths) {
        if (isPrefix(selected, path)) return;  // already there, or a folder above it is
    }
    std::erase_if(paths, [&](const Path& selected) { return isPrefix(path, selected); });
    paths.push_back(path);
}

void RestoreSelection::remove(std::span<const std::string> path) {
    std::erase_if(paths, [&](const Path& selected) { return std::ranges::equal(selected, path); });
}

bool RestoreSelection::includes(std::span<const std::string> path) const {
    return isEverything() || std::any_of(paths.begin(), paths.end(), [&](const Path& selected) {
               return isPrefix(selected, path) || isPrefix(path, selected);
           });
}

bool RestoreSelection::wants(std::span<const std::string> path) const {
    return isEverything() || std::any_of(paths.begin(), paths.end(), [&](const Path& selected) {
               return isPrefix(selected, path);
           });
}

RestoreSelection::Ticked RestoreSelection::tick(std::span<const std::string> path) const {
    if (wants(path)) return Ticked::yes;
    const bool onTheWay = std::any_of(
        paths.begin(), paths.end(), [&](const Path& selected) { return isPrefix(path, selected); });
    return onTheWay ? Ticked::partly : Ticked::no;
}

const std::vector<std::string>& RestoreSafety::systemPrefixes() {
    // The installed system, its settings and state, and the kernel's own trees.
    // The EFI system partition's mount points, where the firmware reads the boot
    // loaders, are the system's although they are writable vfat.
    static const std::vector<std::string> prefixes = {
        "/etc",   "/boot",   "/efi",     "/usr",  "/bin", "/sbin", "/lib", "/lib32",
        "/lib64", "/libx32", "/var/lib", "/proc", "/sys", "/dev",  "/run"};
    return prefixes;
}

const std::vector<std::string>& RestoreSafety::usersPlacesInside() {
    // Drives the desktop mounts, and the places the file manager mounts for this user
    // (network shares, phones).
    static const std::vector<std::string> places = {
        "/run/media", "/run/user/" + std::to_string(::getuid()) + "/gvfs"};
    return places;
}

bool RestoreSafety::isInside(std::string_view a, std::string_view of) {
    if (of.empty()) return false;
    if (a == of) return true;
    return of.ends_with('/') ? a.starts_with(of) : PathText::isBelow(a, of);
}

std::optional<RestoreSafety::Refusal> RestoreSafety::check(
    std::string_view destination, std::string_view repositoryPath,
    std::span<const std::pair<std::string, std::string>> sourcePaths, bool isWritable,
    const Resolver& resolve) {
    // A path as typed and, when it differs, where it leads.
    const auto forms = [&](const std::string& standard) {
        std::vector<std::string> result = {standard};
        if (standard.empty()) return result;
        auto resolved =
            resolve ? resolve(standard) : FileSystemQueries::resolvingSymbolicLinks(standard);
        if (resolved && *resolved != standard) result.push_back(std::move(*resolved));
        return result;
    };
    const std::vector<std::string> destinations = forms(PathText::standardizing(destination));
    const auto destinationInside = [&](const std::vector<std::string>& folders) {
        return std::any_of(destinations.begin(), destinations.end(), [&](const std::string& d) {
            return std::any_of(folders.begin(), folders.end(),
                               [&](const std::string& f) { return isInside(d, f); });
        });
    };

    if (destinationInside(forms(PathText::standardizing(repositoryPath))))
        return Refusal::insideTheBackup();
    for (const auto& [name, path] : sourcePaths) {
        const std::string standard = PathText::standardizing(path);
        if (standard.empty()) continue;
        if (destinationInside(forms(standard))) return Refusal::insideASourceFolder(name);
    }
    // An external drive the desktop mounted below /run is as good a target as any; each
    // form is judged alone, so a link from such a drive into the system still counts.
    const auto usersPlace = [](const std::string& d) {
        return std::any_of(usersPlacesInside().begin(), usersPlacesInside().end(),
                           [&](const std::string& place) { return isInside(d, place); });
    };
    // The refusal names the place that was chosen (or where it leads), not the system
    // folder above it: "/usr/local", never "/usr".
    for (const std::string& prefix : systemPrefixes()) {
        const auto refused = std::find_if(
            destinations.begin(), destinations.end(),
            [&](const std::string& d) { return isInside(d, prefix) && !usersPlace(d); });
        if (refused != destinations.end()) return Refusal::systemLocation(*refused);
    }
    if (!isWritable) return Refusal::notWritable();
    return std::nullopt;
}

}  // namespace tandrel
