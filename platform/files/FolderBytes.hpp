#pragma once
// How many bytes the regular files inside a folder hold, to any depth: for guesses of
// what a backup will add, never for what it stores. Each folder is reached from the
// one above through its descriptor and name without following a link, only the
// innermost few stay open, and the way down is a list on the heap, so a folder nested
// thousands deep costs neither descriptors nor stack. A folder taken up again after
// its descriptor was let go must be the very folder it was (device and inode).

#include <cstdint>
#include <functional>
#include <string>

namespace tandrel::FolderBytes {

// Hidden files included; a link counts as itself and is not followed; what cannot be
// opened or measured counts nothing. `stopRequested`, when given, is asked between
// folders; the bytes counted so far are then the answer.
std::int64_t regularFiles(const std::string& folder,
                          const std::function<bool()>& stopRequested = {});

}  // namespace tandrel::FolderBytes
