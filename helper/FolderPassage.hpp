#pragma once
// Whether a person may pass through a folder (search it), as the kernel would judge
// for them: by its owner, its group and its access list, with their user id, their
// primary and their supplementary groups. The helper passes through every folder
// itself, and asks this on behalf of the person a mount is made for.
//
// The access list is read through the descriptor held, never through a path: the
// thread that builds a view has its root where no /proc is, and a path could name
// another folder by now. Where it cannot be read, nothing is decided in its place.

#include "helper-protocol/HelperSocket.hpp"

#include <sys/stat.h>

#include <optional>

namespace tandrel::FolderPassage {

// `status` is the folder open at `fd` (which may be an O_PATH descriptor). Nothing, with
// errno set, when its access list could not be read, so that no one is told yes or no
// on the mode's bits alone.
std::optional<bool> maySearch(int fd, const struct stat& status, const PeerCredentials& person);
// Whether they may list it too (read and search): the names in a folder they may only
// pass through are theirs to use, not to be told.
std::optional<bool> mayList(int fd, const struct stat& status, const PeerCredentials& person);

}  // namespace tandrel::FolderPassage
