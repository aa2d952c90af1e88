#include "restore/RestoreCoordinator.hpp"

#include "core/model/RestoreLimits.hpp"
#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreWalk.hpp"

#include <filesystem>

namespace tandrel {

RestoreCoordinator::Result RestoreCoordinator::restore(const SnapshotID& snapshot,
                                                       const Repository& from,
                                                       const std::string& into,
                                                       const RestoreSelection& selecting) {
    RepositoryRestoreSource source(from);
    return restore(snapshot, source, into, selecting);
}

RestoreCoordinator::Result RestoreCoordinator::restore(const SnapshotID& snapshot,
                                                       RestoreSource& from, const std::string& into,
                                                       const RestoreSelection& selecting) {
    const SnapshotRecord record = from.snapshot(snapshot);
    const auto rootTree = BlobID::fromBytes(record.rootTree);
    if (!rootTree) throw Error::snapshotHasNoRootTree();
    std::filesystem::create_directories(into);
    RestoreRoot root(into, static_cast<int>(RestoreLimits::mostComponents),
                     static_cast<int>(RestoreLimits::mostPathBytes));
    restore_detail::RestoreWalk walk(from, root, selecting, *rootTree);
    walk.run();
    root.close();
    return walk.result();
}

}  // namespace tandrel
