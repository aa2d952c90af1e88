/*
 * Runs the hook on the calling thread before a read is forwarded, so a hook that throws stops the
 * wrapped read from starting.
 */
#include "storage/testing/ReadHookDestination.hpp"

namespace tandrel {

void ReadHookDestination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                                   std::vector<std::uint8_t>& into) {
    if (beforeRead) beforeRead(path);
    ForwardingDestination::readInto(path, range, into);
}

std::vector<std::uint8_t> ReadHookDestination::readAtMost(const RepoPath& path, std::int64_t most) {
    if (beforeRead) beforeRead(path);
    return ForwardingDestination::readAtMost(path, most);
}

// The root is ruled out first, since front() on an empty list is undefined.
bool ReadHookDestination::isIn(const RepoPath& path, std::string_view folder) {
    return !path.isRoot() && path.components().front() == folder;
}

}  // namespace tandrel
