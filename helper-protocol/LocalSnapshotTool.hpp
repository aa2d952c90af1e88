#pragma once
// This system's counterpart of a local-snapshot tool, run by the application before
// it asks the helper to mount. Only btrfs keeps read-only snapshots that capture one
// moment, and taking one needs root, so the helper takes it when it mounts; the tool
// checks that the data volume can be snapshotted and names the moment. Its output has
// the same form as the system tool's, so the snapshot name is read the same way.

#include "core/util/Clock.hpp"
#include "platform/process/ChildProcess.hpp"

#include <string_view>

namespace tandrel::LocalSnapshotTool {

// The data volume a whole-computer backup reads.
inline constexpr std::string_view dataVolume = "/";

// On btrfs: exit status 0 and "Created local snapshot with date: YYYY-MM-DD-HHMMSS"
// (UTC, from the clock). Elsewhere: exit status 1 and a sentence naming the file
// system, which keeps no snapshots.
ChildProcess::Result run(std::string_view volume = dataVolume,
                         const Clock& clock = Clock::system());

}  // namespace tandrel::LocalSnapshotTool
