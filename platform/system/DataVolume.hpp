#pragma once
// The volume that holds the system and the users' data: what a whole-computer backup
// reads and whose used space estimates its first run. Linux keeps both on the root
// file system, so it is the root's mount point; other volumes mounted below it are
// left to the backup's exclusions.

#include <string_view>

namespace tandrel::DataVolume {

inline constexpr std::string_view mountPoint = "/";

}  // namespace tandrel::DataVolume
