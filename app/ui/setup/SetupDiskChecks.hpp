#pragma once
// Two judgements on the folder chosen for a new backup, shown as advice under it:
// whether it lies on the same disk as the user's own files (the home folder's volume)
// and whether it is on a disk where another backup tool keeps its backups.

#include "storage/MountSources.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::views::SetupDiskChecks {

// False for an empty path, an unreadable volume, or a volume without a UUID.
bool isSameDisk(std::string_view path, std::string_view homeFolder,
                const MountSources& sources = MountSources::system());
// The other backup tool whose backups lie in the folder or up to five of its parents,
// found from their entries; an unreadable folder counts as one without entries.
std::optional<std::string> otherBackupTool(std::string_view path);

}  // namespace tandrel::views::SetupDiskChecks
