/*
 * Describes a local disk and folds a whole capability set into one hash, reading every member that
 * equality compares, so equal sets hash alike.
 */
#include "storage/DestinationCapabilities.hpp"

#include <functional>

namespace tandrel {

const DestinationCapabilities DestinationCapabilities::localAPFS{
    .atomicRename = true,
    .durableFsync = true,
    .randomAccessRead = true,
    .remoteVerification = true,
    .reportsFreeSpace = true,
    .evictsLocalCopies = false,
    .maxPathLength = 1024,
    .caseSensitive = false,
};

}  // namespace tandrel

std::size_t std::hash<tandrel::DestinationCapabilities>::operator()(
    const tandrel::DestinationCapabilities& value) const noexcept {
    std::size_t flags = 0;
    for (bool flag :
         {value.atomicRename, value.durableFsync, value.randomAccessRead, value.remoteVerification,
          value.reportsFreeSpace, value.evictsLocalCopies, value.caseSensitive}) {
        // Each flag gets its own bit, the first listed ending highest: localAPFS gives 1111100 in
        // binary, which is 124.
        flags = (flags << 1) | (flag ? 1u : 0u);
    }
    return std::hash<std::int64_t>{}(value.maxPathLength) * 131 + flags;
}
