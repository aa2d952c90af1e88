/*
 * Stores each prune mark as a signed file whose path comes from its run ID, and finds marks by
 * listing the gc directory. Reading opens each mark file and compares the times inside, while
 * removal goes by path alone and needs no keys.
 */
#include "repository/prune/PruneMarkFiles.hpp"

#include "repository/Repository.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel::PruneMarkFiles {

namespace {

// The root test comes first because back() needs at least one component.
bool isMarkFile(const RepoPath& path) {
    return !path.isRoot() && path.components().back().ends_with(RepositoryLayout::markSuffix);
}

}  // namespace

void write(const Pruner::Mark& mark, Destination& destination, const BlobCipher& cipher) {
    const auto sealed = SignedFile::seal(mark, cipher.keys(), cipher);
    Repository::write(sealed, RepositoryLayout::gcMark(mark.runID), destination);
}

std::optional<Pruner::Mark> latest(Destination& destination, const BlobCipher& cipher) {
    std::optional<Pruner::Mark> latest;
    for (const RepoPath& path : destination.list(RepositoryLayout::gcDirectory())) {
        if (!isMarkFile(path)) continue;
        // Caught per file, so one bad mark does not hide the others.
        try {
            Pruner::Mark mark = SignedFile::open<Pruner::Mark>(
                RepositoryFiles::readWhole(destination, path, RepositoryFormat::Largest::mark),
                cipher.keys(), cipher);
            // With times 10, 20, 20 the second mark stays, as an equal time does not replace it.
            if (!latest || mark.markedAt > latest->markedAt) latest = std::move(mark);
        } catch (const std::exception&) {
            // A mark that does not read, or was signed with other keys, plans nothing.
        }
    }
    return latest;
}

void removeOthers(const UUID& runID, Destination& destination) noexcept {
    // An exception leaving a noexcept function would end the process, so a failing listing is
    // swallowed too.
    try {
        const RepoPath keep = RepositoryLayout::gcMark(runID);
        for (const RepoPath& path : destination.list(RepositoryLayout::gcDirectory())) {
            // Nothing is opened here, so marks that do not read go as well.
            if (!isMarkFile(path) || path == keep) continue;
            try {
                destination.remove(path);
            } catch (const std::exception&) {
                // Left behind; the next sweep uses the newest mark and tries again.
            }
        }
    } catch (const std::exception&) {
    }
}

void remove(const UUID& runID, Destination& destination) {
    destination.remove(RepositoryLayout::gcMark(runID));
}

}  // namespace tandrel::PruneMarkFiles
