/*
 * Exercises replication, inspection and browsing on a repository created and committed through the
 * Repository object, so its trees and blobs can really be read. The constructor works from the
 * bottom up: blobs first, then the trees that name them, then the commit that names the root tree.
 * Each test starts with that single snapshot. Where a test needs a record the object would not
 * write, it seals one itself and puts the file in place.
 */
#include <gtest/gtest.h>

#include "ReplicationFixture.hpp"
#include "platform/text/TextLocale.hpp"
#include "repository/Repository.hpp"
#include "repository/browse/SnapshotBrowser.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"

namespace tandrel::repositoryCopiesTests {
namespace {

using namespace testing;
using Type = TreeObject::EntryType;

// The caller still has to add what the type needs: size and content blobs for a file, a child tree
// for a directory.
TreeObject::Entry entryNamed(std::string_view name, Type type) {
    TreeObject::Entry entry;
    entry.name = bytesOf(name);
    entry.entryType = type;
    return entry;
}

// A repository made and committed through the repository object itself.
class RepositoryCopies : public ::testing::Test {
protected:
    RepositoryCopies() {
        // One stored blob of 11 bytes serves all three files, and one empty tree serves both
        // folders.
        const auto content = repository->store(bytesOf("hello world"), BlobType::data).id;
        const auto empty = repository->store(TreeObject::encode({}), BlobType::tree).id;
        std::vector<TreeObject::Entry> entries;
        // Names are given out of order, here and for the folders, so the browsing test can tell
        // that its result was sorted.
        for (const char* name : {"b.txt", "a10.txt", "a2.txt"}) {
            auto file = entryNamed(name, Type::file);
            file.size = 11;
            file.contentBlobs = std::vector<BlobID>{content};
            entries.push_back(file);
        }
        for (const char* name : {"Zeta", "alpha"}) {
            auto folder = entryNamed(name, Type::directory);
            folder.childTree = empty;
            entries.push_back(folder);
        }
        const auto root = repository->store(TreeObject::encode(entries), BlobType::tree).id;
        snapshot =
            repository->commit(root, {}, SnapshotStats{}, {}, "Mac", {}, std::nullopt, committedAt);
    }

    // The expected name order and sentences below are written for this locale. Declared first, it
    // is in force before the other members are built.
    text::ScopedLocale locale{"en_US"};
    TemporaryFolder primaryFolder, copyFolder;
    std::shared_ptr<LocalFolderDestination> copy = folderDestination(copyFolder);
    RepositoryKeys keys = fixedKeys();
    Date committedAt = Date(800'000'000.5);
    // Uses primaryFolder and keys, so both have to be declared above it.
    std::shared_ptr<Repository> repository =
        Repository::create(folderDestination(primaryFolder), keys, DeviceID(DeviceID::Bytes{}),
                           "9.8.7", std::nullopt, 2, Date(799'000'000));
    SnapshotID snapshot{UUID(UUID::Bytes{})};
    Replicator replicator;
};

TEST_F(RepositoryCopies, ReplicatesAndInspectsTheOpenRepository) {
    EXPECT_EQ(replicator.inspect(*copy, *repository, keys), DestinationStatus::empty());
    const auto report = replicator.replicate(*repository, *copy, keys);
    EXPECT_TRUE(report.isCurrent);
    EXPECT_EQ(report.packsCopied, 1);
    // Here the Replicator itself puts a read-me on the copy.
    EXPECT_TRUE(copy->exists(RepositoryLayout::readMe()));
    // One snapshot, with the time given to the commit.
    EXPECT_EQ(replicator.inspect(*copy, *repository, keys),
              DestinationStatus::current(1, committedAt));

    // A well-formed head, but sealed with the keys of seed 4. inspect() does not throw; it returns
    // the signature error as a sentence inside the status.
    const HeadRecord forged(5, {snapshot.value()}, committedAt, Bytes(16, 0));
    writeFile(*copy, RepositoryLayout::head(),
              SignedFile::seal(forged, fixedKeys(4), fixedCipher(4)));
    EXPECT_EQ(replicator.inspect(*copy, *repository, keys),
              DestinationStatus::unreadable(
                  RepositoryPresentation::sentence(SignedFile::Error::signatureInvalid())));
}

TEST_F(RepositoryCopies, AForeignRepositoryReadsAsItsOwnSentence) {
    PrimaryRepository other(6);
    try {
        replicator.replicate(*repository, *other.destination, keys);
        FAIL() << "replicated into another repository";
    } catch (const Replicator::Error& error) {
        // The adjacent literals join into one string, so the odd breaks are not part of the
        // sentence.
        EXPECT_EQ(RepositoryPresentation::sentence(error),
                  "That location already holds a DIFFERENT Tandrel backup. Copying into it would "
                  "mix two backups "
                  "together, so nothing was written. Choose an empty folder, or a location that "
                  "already holds "
                  "this same backup.");
    }
}

TEST_F(RepositoryCopies, BrowsesACommittedSnapshot) {
    const SnapshotBrowser browser(*repository);
    std::vector<std::string> names;
    for (const auto& item : browser.contents({}, snapshot))
        names.push_back(item.name);
    // Folders come before files. Within each group letter case is ignored, so alpha precedes Zeta,
    // and digits count as numbers, so a2 precedes a10.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta", "a2.txt", "a10.txt", "b.txt"}));
    // The last argument limits the bytes: 5 of the 11 are returned.
    EXPECT_EQ(browser.read({"b.txt"}, snapshot, 5), bytesOf("hello"));
    // The search ignores letter case and matches part of a name: A1 finds a10.txt but not a2.txt.
    // The 11 is the file's size.
    EXPECT_EQ(browser.search("A1", snapshot, 500),
              (std::vector<SnapshotBrowser::Hit>{{{"a10.txt"}, 11}}));
    // Counts the three files but not the two folders, and is complete because the limit is far
    // from reached.
    const auto listing = browser.listing(snapshot, 200'000);
    EXPECT_TRUE(listing.complete);
    EXPECT_EQ(listing.files.size(), 3u);
    // A snapshot without a record is an error, unlike the next test's snapshot, which has a record
    // but no usable root.
    EXPECT_THROW(browser.contents({}, SnapshotID(UUID::random())), DestinationError);
}

TEST_F(RepositoryCopies, ASnapshotWithoutARootTreeBrowsesAsEmpty) {
    // Starts from the real record and changes only the identifier and the root, which becomes 3
    // bytes instead of a blob identifier. Sealed with the right keys, it opens normally, so the
    // root alone decides the outcome.
    SnapshotRecord record = repository->snapshot(snapshot);
    record.id = UUID::random();
    record.rootTree = Bytes(3, 1);
    writeFile(repository->destination(), RepositoryLayout::snapshot(SnapshotID(record.id)),
              SignedFile::seal(record, keys, repository->cipher()));
    const SnapshotBrowser browser(*repository);
    const SnapshotID rootless(record.id);
    EXPECT_TRUE(browser.contents({}, rootless).empty());
    EXPECT_TRUE(browser.search("a", rootless, 10).empty());
    EXPECT_TRUE(browser.read({"b.txt"}, rootless, 10).empty());
    // Nothing was cut off, so an empty listing still counts as complete.
    EXPECT_EQ(browser.listing(rootless, 10), (SnapshotBrowser::Listing{{}, true}));
}

}  // namespace
}  // namespace tandrel::repositoryCopiesTests
