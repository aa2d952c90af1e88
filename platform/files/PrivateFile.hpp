#pragma once
// A file of this account's alone in a folder of its own: what the program writes for the
// account (how its backups stand, say) is read by no other account, wherever its folders
// are.

#include "platform/files/PrivateFolder.hpp"

#include <string>
#include <string_view>

namespace tandrel::PrivateFile {

// Replaces the file `name` in the open `folder` with `bytes` at once, readable and
// writable by this account alone (0600): they go to a new file beside it, are flushed
// and renamed over it, so a reader sees the old contents or the new ones. False when
// the folder is not open or the file could not be written; the old file then stays as
// it was. Never throws.
bool replace(const PrivateFolder& folder, const std::string& name, std::string_view bytes);

}  // namespace tandrel::PrivateFile
