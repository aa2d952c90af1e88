#pragma once
// Which kind of file system holds a path.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::FileSystemType {

// The file system's common name ("btrfs", "ext4", "xfs", …), "an unknown file system"
// for one this table does not name, or nothing when the path cannot be examined.
std::optional<std::string> nameOf(std::string_view path);

// Whether names in the open folder `folder` that differ only in case (or
// normalisation) name one item: the folder asks for it (case-folding on ext4 and f2fs),
// or its file system always does (FAT, exFAT, NTFS, SMB; FUSE, which may front any of
// them). False when it cannot tell.
bool foldsNames(int folder);

// Whether the path lies on btrfs, whose read-only snapshots capture one moment.
bool isBTRFS(std::string_view path);

}  // namespace tandrel::FileSystemType
