#pragma once
// Reading a repository file whole. Every such read first asks the file's size and
// refuses one larger than any file of its kind this program writes: a planted huge
// (even sparse) file must never make the reader take all the memory there is. The read
// itself takes no more than that size, so a server whose answer never ends costs what
// the file holds.

#include "storage/Destination.hpp"

#include <cstdint>
#include <vector>

namespace tandrel::RepositoryFiles {

// The file's bytes, or DestinationError::ioFailed when the destination reports more
// than `largest` bytes there. The destination's own errors are passed on. A file whose
// size changed between the asking and the reading is read once more.
std::vector<std::uint8_t> readWhole(Destination& from, const RepoPath& path, std::int64_t largest);
// The file's size as the destination reports it (nothing when nothing is there), or
// DestinationError::ioFailed when that is more than `largest`.
std::optional<std::int64_t> sizeWithin(Destination& from, const RepoPath& path,
                                       std::int64_t largest);

}  // namespace tandrel::RepositoryFiles
