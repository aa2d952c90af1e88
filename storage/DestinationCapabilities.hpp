#pragma once
// What a destination's storage can do.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tandrel {

struct DestinationCapabilities {
    bool atomicRename;           // renaming over a name replaces it in one step
    bool durableFsync;           // flushing a written file to stable storage works
    bool randomAccessRead;       // a byte range can be read without the whole file
    bool remoteVerification;     // what is stored can be verified through the destination
    bool reportsFreeSpace;       // freeSpace() yields a number
    bool evictsLocalCopies;      // a sync service may keep stored files online only
    std::int64_t maxPathLength;  // the longest native path, in bytes
    bool caseSensitive;          // names differing only in case are different files

    // A local disk with the system's own file system.
    static const DestinationCapabilities localAPFS;

    friend bool operator==(const DestinationCapabilities&,
                           const DestinationCapabilities&) = default;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::DestinationCapabilities> {
    std::size_t operator()(const tandrel::DestinationCapabilities& value) const noexcept;
};
