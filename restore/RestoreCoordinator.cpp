/*
 * Runs one restore from start to end: it looks up the snapshot, makes the target folder, opens it
 * as the restore root and lets a RestoreWalk fill it. The Repository overload only wraps its
 * argument as a source and calls the other. What goes wrong before the walk starts leaves as an
 * exception, and sentence() turns a caught one into text for the user.
 */
#include "restore/RestoreCoordinator.hpp"

#include "core/model/RestoreLimits.hpp"
#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreWalk.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tandrel {

RestoreCoordinator::Error RestoreCoordinator::Error::contentNotStored() {
    return Error(Kind::contentNotStored,
                 localized("this file's content was not stored when the backup was made, so it "
                           "was not put back"));
}

RestoreCoordinator::Error RestoreCoordinator::Error::restoreFolderNotMade(int errorNumber) {
    if (errorNumber == ENAMETOOLONG)
        return Error(Kind::restoreFolderNotMade,
                     localized("The chosen restore folder could not be made: its path is longer "
                               "than this system takes (4,095 bytes, and 255 for each name). "
                               "Choose a folder with a shorter path."));
    return Error(Kind::restoreFolderNotMade,
                 localized("The chosen restore folder could not be made: %@.",
                           {SystemCalls::errorText(errorNumber)}));
}

// Rethrowing is how the type behind the pointer is found, so `error` must not be null. Anything
// not derived from std::exception falls to the second handler.
std::string RestoreCoordinator::sentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return restore_detail::sentence(thrown);
    } catch (...) {
        return RepositoryPresentation::sentence(std::current_exception());
    }
}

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
    // The record and its root tree are checked before the folder is made, so a snapshot that
    // cannot be restored leaves no new folder behind.
    const SnapshotRecord record = from.snapshot(snapshot);
    const auto rootTree = BlobID::fromBytes(record.rootTree);
    if (!rootTree) throw Error::snapshotHasNoRootTree();
    // The library's own message names the whole path and none of what to do.
    std::error_code made;
    std::filesystem::create_directories(into, made);
    // `made` holds the error, so it is true on failure; a folder that already exists is none.
    if (made) throw Error::restoreFolderNotMade(made.value());
    RestoreRoot root(into, static_cast<int>(RestoreLimits::mostComponents),
                     static_cast<int>(RestoreLimits::mostPathBytes));
    restore_detail::RestoreWalk walk(from, root, selecting, *rootTree);
    walk.run();
    // Closed before the result is returned, so that an exception from close() reaches the caller
    // in place of a result.
    root.close();
    return walk.result();
}

}  // namespace tandrel
