#pragma once
// The application's first step of a whole-computer backup from a snapshot: whether the
// data volume can be read from one, and the name of the snapshot to ask the helper
// for. Only btrfs keeps read-only snapshots that capture one moment, and making one
// needs root, so the helper makes it when it mounts; this names the moment.

#include "core/model/SnapshotMount.hpp"
#include "core/util/Clock.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::LocalSnapshotTool {

// The data volume a whole-computer backup reads.
inline constexpr std::string_view dataVolume = SnapshotMount::volume;

// A snapshot name, or why the volume cannot be read from a snapshot.
struct Outcome {
    std::optional<std::string> name;
    std::string reason;  // empty with a name
};

// On btrfs: the name "tandrel-YYYY-MM-DD-HHMMSS" of the clock's moment (UTC).
// Elsewhere: a sentence naming the file system, which keeps no snapshots.
Outcome nameSnapshot(std::string_view volume = dataVolume, const Clock& clock = Clock::system());

}  // namespace tandrel::LocalSnapshotTool
