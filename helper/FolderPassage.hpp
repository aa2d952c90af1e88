#pragma once
// Whether a person may pass through a folder (search it), as the kernel would judge
// for them: by its owner, its group and its access list, with their user id, their
// primary and their supplementary groups. The helper passes through every folder
// itself, and asks this on behalf of the person a mount is made for.

#include "helper-protocol/HelperSocket.hpp"

#include <sys/stat.h>

namespace tandrel::FolderPassage {

// `status` is the folder open at `fd` (which may be an O_PATH descriptor).
bool maySearch(int fd, const struct stat& status, const PeerCredentials& person);
// Whether they may list it too (read and search): the names in a folder they may only
// pass through are theirs to use, not to be told.
bool mayList(int fd, const struct stat& status, const PeerCredentials& person);

}  // namespace tandrel::FolderPassage
