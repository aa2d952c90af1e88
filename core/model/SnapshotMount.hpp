#pragma once
// Names and places of the read-only snapshots that the snapshot helper makes and
// mounts, shared by the application and the helper so that both agree on them. The
// helper acts as root on names and paths that arrive from another process, so a name
// is accepted only in its exact form and a mount folder only as exactly one user's
// folder and one UUID directly under the mount root.
//
// Digits are ASCII digits only, and every rule matches the whole text. All functions
// are pure and never fail: a rule that is not met gives nothing or false.

#include "core/util/Date.hpp"
#include "platform/system/DataVolume.hpp"
#include "platform/uuid/UUID.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::SnapshotMount {

// The volume whose snapshot a whole-computer backup reads.
inline constexpr std::string_view volume = DataVolume::mountPoint;
// Where the helper mounts snapshots: one folder per user id, holding that user's
// mount folders, each named by an upper-case UUID.
inline constexpr std::string_view mountRoot = "/run/tandrel-helper/snapshots";
// Where the helper keeps the snapshots it made, on the volume itself (a snapshot
// lives on the file system it was taken of); a whole-computer backup must not read it
// again.
inline constexpr std::string_view store = "/.tandrel-snapshots";

// Whether the whole text is "tandrel-YYYY-MM-DD-HHMMSS", naming a day of the calendar
// and a time of the day.
bool isSnapshotName(std::string_view text);

// The name of a snapshot taken at `moment`, in UTC.
std::string snapshotName(Date moment);

// `root`, "/", the user id in decimal, "/" and the UUID's canonical upper-case text.
std::string mountFolder(uid_t user, const UUID& id, std::string_view root = mountRoot);

struct MountFolder {
    uid_t user;
    std::string id;  // the UUID's canonical text
    friend bool operator==(const MountFolder&, const MountFolder&) = default;
};
// The user and UUID of a path that is exactly a mount folder under `root` (user ids
// without sign or leading zeros); nothing for any other path.
std::optional<MountFolder> mountFolderOf(std::string_view path, std::string_view root = mountRoot);

// Whether `name` is a canonical upper-case UUID, the name of every mount folder.
bool isFolderName(std::string_view name);

}  // namespace tandrel::SnapshotMount
