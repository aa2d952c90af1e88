/*
 * Matches folders to mounted volumes and words why a folder cannot be reached. A path is resolved
 * through its links, the mount table gives the entry holding it, and that entry becomes an
 * identity. To explain an absence, the identity is compared by UUID with the volumes mounted now;
 * when only a path that no longer resolves is at hand, the drive's name is taken from the path's
 * text instead. Either way the result is an Absence, which sentence() puts into the current
 * locale.
 */
#include "storage/VolumeIdentity.hpp"

#include "core/util/JSONCoding.hpp"
#include "core/util/PosixPath.hpp"
#include "platform/files/SystemCalls.hpp"
#include "storage/MountTable.hpp"
#include "storage/StorageText.hpp"

#include <sys/stat.h>

#include <climits>

namespace tandrel {
namespace {

// The absolute path with every link resolved; nothing when it does not exist.
std::optional<std::string> resolved(std::string_view path) {
    const auto result =
        PosixPath::withCString(path, [](const char* cPath) -> std::optional<std::string> {
            std::string real;
            if (SystemCalls::resolvedPath(cPath, real) != 0) return std::nullopt;
            return real;
        });
    // Two optionals are flattened here: the outer one comes from withCString, the inner one from a
    // path that could not be resolved.
    return result ? *result : std::nullopt;
}

// The components of the path made absolute and free of "." and "..", without
// following links, the first component being "/".
std::vector<std::string> standardizedComponents(std::string_view path) {
    // Works on the text alone, so it also serves paths that no longer exist. For example
    // "/mnt/a/../V/./x" gives "/", "mnt", "V", "x".
    std::string absolute(path);
    if (!path.starts_with('/')) {
        std::string here;
        // Without a known working folder, a relative path is taken from the root.
        if (SystemCalls::workingFolder(here) != 0) here = "/";
        absolute = here + "/" + absolute;
    }
    std::vector<std::string> components{"/"};
    std::size_t start = 0;
    while (start < absolute.size()) {
        // At the last component find() gives npos, which min() cuts to the text's length; start
        // then passes the end and the loop stops.
        const std::size_t end = std::min(absolute.find('/', start), absolute.size());
        const std::string_view part = std::string_view(absolute).substr(start, end - start);
        if (part == "..") {
            // The leading "/" is never popped, so ".." at the root stays at the root.
            if (components.size() > 1) components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    return components;
}

// The name of the drive a path points into, when it lies where drives appear:
// /Volumes/V, /media/<user>/V, /run/media/<user>/V or /mnt/V.
std::optional<std::string> volumeFolderName(const std::vector<std::string>& c) {
    // c[0] is "/", so the folder names start at c[1]: "/media/u/V" has four components and its
    // drive is c[3]. A shorter path such as "/media/u" names no drive.
    if (c.size() >= 3 && c[1] == "Volumes") return c[2];
    if (c.size() >= 3 && c[1] == "mnt") return c[2];
    if (c.size() >= 4 && c[1] == "media") return c[3];
    if (c.size() >= 5 && c[1] == "run" && c[2] == "media") return c[4];
    return std::nullopt;
}

// A single file mounted over another (as containers do with /etc/hosts) is no volume.
bool isFileMount(const std::string& mountPoint) {
    struct stat status {};
    return SystemCalls::statusAt(AT_FDCWD, mountPoint.c_str(), status, 0) &&
           !S_ISDIR(status.st_mode);
}

std::string nameOrThatDrive(const std::optional<std::string>& name) {
    return name ? *name : StorageText::localized("That drive");
}

}  // namespace

using Absence = VolumeIdentity::Absence;

Absence Absence::driveNotConnected(std::optional<std::string> name) {
    return Absence(Kind::driveNotConnected, std::move(name), {});
}
Absence Absence::folderMissingOnConnectedDrive(std::optional<std::string> name) {
    return Absence(Kind::folderMissingOnConnectedDrive, std::move(name), {});
}
Absence Absence::driveMovedTo(std::string path, std::optional<std::string> name) {
    return Absence(Kind::driveMovedTo, std::move(name), std::move(path));
}
Absence Absence::pathMissing() {
    return Absence(Kind::pathMissing, std::nullopt, {});
}

bool Absence::isMerelyUnplugged() const {
    // In the other two kinds the folder was not found where it was looked for, so a caller cannot
    // count on it coming back with the drive.
    return kind_ == Kind::driveNotConnected || kind_ == Kind::driveMovedTo;
}

std::string Absence::sentence() const {
    switch (kind_) {
        case Kind::driveNotConnected:
            return StorageText::localized("%@ is not connected.", {nameOrThatDrive(name_)});
        case Kind::folderMissingOnConnectedDrive:
            return StorageText::localized("%@ is connected, but the backup folder on it is gone.",
                                          {nameOrThatDrive(name_)});
        case Kind::driveMovedTo:
            // The name fills the first "%@" and the new mount point the second, as in "V is
            // connected as /mnt/V now."
            return StorageText::localized("%@ is connected as %@ now.",
                                          {nameOrThatDrive(name_), path_});
        case Kind::pathMissing:
            return StorageText::localized("That folder is not there.");
    }
    return {};
}

std::optional<VolumeIdentity> VolumeIdentity::read(std::string_view at,
                                                   const MountSources& sources) {
    const auto real = resolved(at);
    if (!real) return std::nullopt;
    const std::vector<MountTable::Entry> entries = MountTable::read(sources);
    const MountTable::Entry* entry = MountTable::holding(entries, *real);
    if (entry == nullptr) {
        // The path exists but no mount entry holds it. The identity then has no UUID, so
        // explainAbsence() can only answer pathMissing for it.
        VolumeIdentity unknown;
        unknown.lastKnownPath = std::string(at);
        return unknown;
    }
    // The mount is found by the resolved path, so a link into a drive leads to that drive, while
    // the identity keeps the path as the caller gave it.
    return MountTable::identity(*entry, sources, std::string(at));
}

std::vector<VolumeIdentity> VolumeIdentity::mountedVolumes(const MountSources& sources) {
    std::vector<VolumeIdentity> volumes;
    for (const MountTable::Entry& entry : MountTable::read(sources)) {
        if (MountTable::isHidden(entry) || isFileMount(entry.mountPoint)) continue;
        // The mount point becomes lastKnownPath, which explainAbsence() uses both as the prefix to
        // compare and as the drive's new place.
        volumes.push_back(MountTable::identity(entry, sources, entry.mountPoint));
    }
    return volumes;
}

std::optional<std::string> VolumeIdentity::mountDevice(std::string_view at,
                                                       const MountSources& sources) {
    const auto real = resolved(at);
    if (!real) return std::nullopt;
    const std::vector<MountTable::Entry> entries = MountTable::read(sources);
    const MountTable::Entry* entry = MountTable::holding(entries, *real);
    // Unlike read(), this gives nothing when no entry holds the path, as there is no source to
    // name.
    if (entry == nullptr) return std::nullopt;
    return entry->source;
}

Absence VolumeIdentity::explainAbsence(const VolumeIdentity& of,
                                       const std::vector<VolumeIdentity>& mountedVolumes) {
    // Without a UUID no mounted volume can be recognised, and two volumes that both lack one must
    // not count as equal below.
    if (!of.volumeUUID) return Absence::pathMissing();
    for (const VolumeIdentity& volume : mountedVolumes) {
        if (volume.volumeUUID != of.volumeUUID) continue;
        // Plain text, not path components: a volume mounted at "/" matches every
        // absolute path.
        if (of.lastKnownPath.starts_with(volume.lastKnownPath)) {
            return Absence::folderMissingOnConnectedDrive(volume.volumeName);
        }
        return Absence::driveMovedTo(volume.lastKnownPath, volume.volumeName);
    }
    // The volume is not mounted. Only a removable or external one is reported as unplugged; for a
    // fixed internal one the path is simply missing.
    if (of.isRemovable || !of.isInternal) return Absence::driveNotConnected(of.volumeName);
    return Absence::pathMissing();
}

Absence VolumeIdentity::explainAbsence(std::string_view ofPath, const MountSources& sources) {
    if (const auto identity = read(ofPath, sources))
        return explainAbsence(*identity, mountedVolumes(sources));
    // The path does not resolve, so its text is all there is to go by. "/media/u/V/backup" gives
    // "V": a mounted volume of that name means the folder is missing on it, otherwise the drive is
    // reported as not connected.
    const auto name = volumeFolderName(standardizedComponents(ofPath));
    if (!name) return Absence::pathMissing();
    for (const VolumeIdentity& volume : mountedVolumes(sources)) {
        if (volume.volumeName == name)
            return Absence::folderMissingOnConnectedDrive(volume.volumeName);
    }
    return Absence::driveNotConnected(name);
}

const std::string& VolumeIdentity::reachable() {
    static const std::string sentence = StorageText::localized("Ready to open");
    return sentence;
}

JSON VolumeIdentity::encode(const JSONEncoding& encoding) const {
    JSON json = JSON::object();
    // An unknown UUID or name is left out rather than written as null, and decode() reads a
    // missing key back as nothing. The other three keys are always written.
    if (volumeUUID) json["volumeUUID"] = encoding.encode(*volumeUUID);
    if (volumeName) json["volumeName"] = encoding.encode(*volumeName);
    json["isRemovable"] = encoding.encode(isRemovable);
    json["isInternal"] = encoding.encode(isInternal);
    json["lastKnownPath"] = encoding.encode(lastKnownPath);
    return json;
}

VolumeIdentity VolumeIdentity::decode(const JSONDecoding& decoding) {
    VolumeIdentity identity;
    identity.volumeUUID = decoding.decodeIfPresent<std::string>("volumeUUID");
    identity.volumeName = decoding.decodeIfPresent<std::string>("volumeName");
    identity.isRemovable = decoding.decode<bool>("isRemovable");
    identity.isInternal = decoding.decode<bool>("isInternal");
    identity.lastKnownPath = decoding.decode<std::string>("lastKnownPath");
    return identity;
}

}  // namespace tandrel
