/*
 * Checks two maintenance steps: listing the packs that are present, and merging the readable index
 * files into one. The rewrite joins the index in memory with what the files on the destination
 * say, leaves out the excluded packs, writes the result and then removes the files it merged.
 * Tests lay down files in a scratch repository, call one of these functions and look at what it
 * returns and, for the rewrite, at the files left behind.
 */
#include "repository/prune/IndexRewrite.hpp"
#include "repository/store/PresentPacks.hpp"

#include "MaintenanceTestSupport.hpp"
#include "repository/Repository.hpp"
#include "repository/format/IndexFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::indexRewriteTests {
namespace {

using testing::bytesOf;

PackWriter::Finished packOf(const BlobCipher& cipher, std::string_view content) {
    PackWriter writer(cipher);
    writer.add(bytesOf(content), BlobType::data);
    return writer.finish();
}

// Writes to repository.local, beneath the fault-injecting wrapper, so setup does not use up the
// commit that a test wants to fail. The random name lets several index files stand side by side.
void writeIndexFile(testing::ScratchRepository& repository,
                    const std::vector<IndexFile::Section>& sections) {
    Repository::write(repository.cipher.sealMetadata(IndexFile::encode(sections)),
                      RepositoryLayout::index(UUID::random()), *repository.local);
}

// Counts names without opening the files, so a damaged one counts too.
std::size_t indexFileCount(Destination& destination) {
    return destination.list(RepositoryLayout::indexDirectory()).size();
}

TEST(PresentPacks, ListsFilesNamedAfterPacksInEveryShard) {
    testing::ScratchRepository repository;
    EXPECT_TRUE(presentPacks(repository.destination).empty());
    const auto pack = packOf(repository.cipher, "one");
    repository.put(RepositoryLayout::pack(pack.id), pack.bytes);
    const RepoPath shard = RepositoryLayout::pack(pack.id);
    // The first two components of a pack's path lead to its shard folder, where the files to be
    // ignored are placed next to the real pack.
    const RepoPath folder = *RepoPath::make({shard.components()[0], shard.components()[1]});
    repository.put(*folder.appending("notes.txt"), bytesOf("x"));
    // This name ends in .pack without a full pack ID; the next one has the ID but not the ending.
    repository.put(*folder.appending("zz.pack"), bytesOf("x"));
    repository.put(*folder.appending(pack.id.hex() + ".pack.partial"), bytesOf("x"));
    EXPECT_EQ(presentPacks(repository.destination), std::vector<PackID>{pack.id});

    // Listings are numbered from the start, not from this line. The two earlier calls to
    // presentPacks use up the first ones, and the fourth falls inside the call below.
    repository.destination.failCall(FaultInjectingDestination::Operation::list, 4,
                                    DestinationError::interrupted());
    EXPECT_THROW(presentPacks(repository.destination), DestinationError);
}

TEST(IndexRewrite, KeepsWhatAnotherDeviceIndexedAndDropsOnlyTheExcludedPacks) {
    testing::ScratchRepository repository;
    const auto ours = packOf(repository.cipher, "ours"), gone = packOf(repository.cipher, "gone"),
               theirs = packOf(repository.cipher, "theirs");
    writeIndexFile(repository, {{ours.id, ours.entries}, {gone.id, gone.entries}});
    writeIndexFile(repository, {{theirs.id, theirs.entries}});  // never loaded here
    // These bytes were not sealed by the cipher, so they cannot be opened. They must not stop the
    // rewrite, and the file has to stay.
    repository.put(*RepositoryLayout::indexDirectory().appending("0123.idx"), bytesOf("damaged"));
    const RepositoryIndex loaded({{ours.id, ours.entries}, {gone.id, gone.entries}});

    // loaded knows nothing of "theirs", so that pack can reach the result just by reading the
    // index files again.
    const RepositoryIndex rewritten =
        rewriteIndex(loaded, {gone.id}, repository.destination, repository.cipher);

    EXPECT_EQ(rewritten.packs(), (std::unordered_set<PackID>{ours.id, theirs.id}));
    EXPECT_TRUE(RepositoryIndex(readIndexFiles(repository.destination, repository.cipher)) ==
                rewritten);
    // The new file and the damaged one, which nothing could merge.
    EXPECT_EQ(indexFileCount(repository.destination), 2U);
}

TEST(IndexRewrite, RemovesNothingUntilTheNewFileIsWritten) {
    testing::ScratchRepository repository;
    const auto ours = packOf(repository.cipher, "ours");
    writeIndexFile(repository, {{ours.id, ours.entries}});
    const RepositoryIndex loaded({{ours.id, ours.entries}});
    // Setup wrote past the wrapper, so the first commit it sees is that of the new index file.
    repository.destination.failCall(FaultInjectingDestination::Operation::commit, 1,
                                    DestinationError::interrupted());
    EXPECT_THROW(rewriteIndex(loaded, {}, repository.destination, repository.cipher),
                 DestinationError);
    // Writing comes before deleting: had the old file been removed first, the failed commit would
    // leave no index file at all.
    EXPECT_EQ(indexFileCount(repository.destination), 1U);
    EXPECT_TRUE(RepositoryIndex(readIndexFiles(repository.destination, repository.cipher)) ==
                loaded);
}

}  // namespace
}  // namespace tandrel::indexRewriteTests
