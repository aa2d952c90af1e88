/*
 * Tells from a volume's file system type whether a snapshot can be asked for, answering with a
 * name or a reason.
 */
#include "helper-protocol/LocalSnapshotTool.hpp"

#include "platform/files/FileSystemType.hpp"

namespace tandrel::LocalSnapshotTool {

Outcome nameSnapshot(std::string_view volume, const Clock& clock) {
    if (FileSystemType::isBTRFS(volume)) return {SnapshotMount::snapshotName(clock.now()), {}};
    const auto kind = FileSystemType::nameOf(volume);
    // With no type found, the sentence says only that, naming no file system.
    return {std::nullopt, kind ? std::string(volume) + " is on " + *kind +
                                     ", which keeps no snapshots; only btrfs volumes are read "
                                     "from a snapshot."
                               : std::string(volume) + " could not be examined."};
}

}  // namespace tandrel::LocalSnapshotTool
