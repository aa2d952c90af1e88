#pragma once
// Two judgements on the folder chosen for a new backup, shown as advice under it:
// whether it lies on the same disk as the user's own files (the home folder's volume)
// and whether it looks like a drive the system's own backup tool is using.

#include "storage/MountSources.hpp"

#include <string>
#include <string_view>

namespace tandrel::views::SetupDiskChecks {

// False for an empty path, an unreadable volume, or a volume without a UUID.
bool isSameDisk(std::string_view path, std::string_view homeFolder,
                const MountSources& sources = MountSources::system());
// Looks at the folder and up to five of its parents for a Time Machine drive's
// entries; an unreadable folder counts as one without entries.
bool isTimeMachineDrive(std::string_view path);

}  // namespace tandrel::views::SetupDiskChecks
