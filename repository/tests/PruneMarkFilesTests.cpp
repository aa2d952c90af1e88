/*
 * Exercises how prune marks are stored in, found in and removed from a destination. Each test
 * writes marks under the scratch repository's cipher, then asks for the latest one or deletes by
 * run ID. Results are judged by the mark returned, by the names left in the mark folder, or by
 * whether a failure injected into the destination comes through.
 */
#include "repository/prune/PruneMarkFiles.hpp"

#include "MaintenanceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::pruneMarkFilesTests {
namespace {

Pruner::Mark markAt(double seconds) {
    Pruner::Mark mark;
    mark.runID = UUID::random();
    mark.markedAt = Date(seconds);
    mark.reachableDigest = Pruner::digest({});
    return mark;
}

std::vector<std::string> gcNames(Destination& destination) {
    std::vector<std::string> names;
    for (const RepoPath& path : destination.list(RepositoryLayout::gcDirectory())) {
        names.push_back(path.components().back());
    }
    // Sorted so that the comparisons don't depend on the order in which the destination lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PruneMarkFiles, TheLatestReadableMarkWinsAndOthersGoExceptForeignFiles) {
    testing::ScratchRepository repository;
    EXPECT_EQ(PruneMarkFiles::latest(repository.destination, repository.cipher), std::nullopt);

    const Pruner::Mark older = markAt(100);
    const Pruner::Mark newer = markAt(200);
    PruneMarkFiles::write(newer, repository.destination, repository.cipher);
    // Written after the newer mark, so picking the last one written would return 100 instead of
    // 200.
    PruneMarkFiles::write(older, repository.destination, repository.cipher);
    // Newest of all, but signed with other keys; and a file that is no mark.
    PruneMarkFiles::write(markAt(300), repository.destination, testing::fixedCipher(2));
    repository.put(*RepositoryLayout::gcDirectory().appending("notes.txt"),
                   testing::bytesOf("keep me"));

    EXPECT_EQ(PruneMarkFiles::latest(repository.destination, repository.cipher), newer);

    // This call gets no cipher and so can't tell which marks are readable: the one under other
    // keys goes along with the older one.
    PruneMarkFiles::removeOthers(newer.runID, repository.destination);
    EXPECT_EQ(gcNames(repository.destination),
              (std::vector<std::string>{RepositoryLayout::gcMark(newer.runID).components().back(),
                                        "notes.txt"}));
    PruneMarkFiles::remove(newer.runID, repository.destination);
    EXPECT_EQ(gcNames(repository.destination), std::vector<std::string>{"notes.txt"});
}

TEST(PruneMarkFiles, RemovalOfOthersNeverFailsAndListingFailuresOfLatestDo) {
    testing::ScratchRepository repository;
    PruneMarkFiles::write(markAt(1), repository.destination, repository.cipher);
    using Operation = FaultInjectingDestination::Operation;
    repository.destination.failCall(Operation::list, 1, DestinationError::interrupted());
    EXPECT_NO_THROW(PruneMarkFiles::removeOthers(UUID::random(), repository.destination));
    repository.destination.failCall(Operation::remove, 1, DestinationError::interrupted());
    EXPECT_NO_THROW(PruneMarkFiles::removeOthers(UUID::random(), repository.destination));
    // Counts listings since the repository was made: the two removeOthers calls above made the
    // first and second, so the one in latest is the third.
    repository.destination.failCall(Operation::list, 3, DestinationError::interrupted());
    EXPECT_THROW(PruneMarkFiles::latest(repository.destination, repository.cipher),
                 DestinationError);
}

}  // namespace
}  // namespace tandrel::pruneMarkFilesTests
