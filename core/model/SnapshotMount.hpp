#pragma once
// Names and command lines of mounted local snapshots, shared by the application and
// the snapshot helper so that both agree on every name and path. The helper runs the
// commands as root on names and paths that arrive from another process, so a command
// exists only for a snapshot name of the exact system form and for a folder that is
// exactly one UUID-named folder directly under the helper's mount root.
//
// Digits are ASCII digits only, and every rule matches the whole text. All functions
// are pure and never fail: a rule that is not met gives nothing or false.

#include "platform/uuid/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::SnapshotMount {

// The data volume whose snapshot is mounted.
inline constexpr std::string_view volume = "/System/Volumes/Data";
// Where the installed helper keeps the snapshots it takes of the root file system: a
// folder on that file system, which a whole-computer backup must not read again.
inline constexpr std::string_view snapshotStore = "/.tandrel-snapshots";
// The folder under which the helper makes its mount folders.
inline constexpr std::string_view mountRoot =
    "/Library/Application Support/Tandrel Helper/Snapshots";

// Whether the whole text is "com.apple.TimeMachine.YYYY-MM-DD-HHMMSS.local".
bool isSnapshotName(std::string_view text);

// The snapshot name from the snapshot tool's output (standard output and standard
// error together): the first "Created local snapshot with date: " followed by a date
// and time of the snapshot-name form and no further digit. Nothing when there is none.
std::optional<std::string> snapshotName(std::string_view fromTmutilOutput);

// mountRoot, "/" and the UUID's canonical upper-case text.
std::string mountFolder(const UUID& id);

// Whether the path is exactly mountRoot, "/" and a canonical upper-case UUID.
bool isMountFolder(std::string_view path);

// The argument list that mounts the named snapshot of `volume` read-only at the
// folder; the first element is the program. Nothing unless both are valid.
std::optional<std::vector<std::string>> mountCommand(std::string_view snapshot,
                                                     std::string_view at);

// The argument list that unmounts the folder; nothing unless it is a mount folder.
std::optional<std::vector<std::string>> unmountCommand(std::string_view at);

}  // namespace tandrel::SnapshotMount
