/*
 * Checks that an index built from a parent snapshot gives back a file's blobs only for its whole
 * path and unchanged metadata. A folder entry names its child by content hash, so the tests store
 * trees from the leaves up, commit the root and then build the index. The defaults of the file and
 * metadata helpers agree on size and both times, so a lookup matches unless a test changes
 * something on purpose; change those defaults together.
 */
#include "engine/ParentIndex.hpp"
#include "engine/tests/InMemoryRepository.hpp"
#include "platform/crypto/SHA256.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace tandrel::parentIndexTests {
namespace {

using testing::InMemoryRepository;
using Entry = TreeObject::Entry;

// Only the first byte varies, so different numbers give different identifiers. No file content is
// stored under them: the index passes on content identifiers without needing the blobs.
BlobID blobNamed(std::uint8_t n) {
    BlobID::Bytes bytes{};
    bytes[0] = n;
    return BlobID(bytes);
}

// No content and an empty list of content are different inputs here: the first stands for nothing
// recorded, the second for a list that holds no blobs.
Entry file(const std::string& name, std::optional<std::vector<BlobID>> content,
           TreeObject::Status status = TreeObject::Status::ok) {
    Entry e;
    e.name.assign(name.begin(), name.end());
    e.size = 100;
    e.modificationTime = {1000, 5};
    e.changeTime = {2000, 7};
    e.status = status;
    e.contentBlobs = std::move(content);
    return e;
}

Entry directory(const std::string& name, const BlobID& tree,
                TreeObject::Status status = TreeObject::Status::ok) {
    Entry e;
    e.name.assign(name.begin(), name.end());
    e.entryType = TreeObject::EntryType::directory;
    e.status = status;
    e.childTree = tree;
    return e;
}

FileMetadata metadata(std::uint64_t size = 100, FileMetadata::Timestamp mtime = {1000, 5},
                      FileMetadata::Timestamp ctime = {2000, 7}) {
    FileMetadata m;
    m.size = size;
    m.modificationTime = mtime;
    m.changeTime = ctime;
    return m;
}

// The root tree goes in first because the commit takes its identifier. No parent is passed, so
// each snapshot stands alone.
SnapshotID commit(InMemoryRepository& repository, const std::vector<Entry>& top) {
    const BlobID root = repository.store(TreeObject::encode(top), BlobType::tree).id;
    return repository.commit(root, {}, SnapshotStats{}, {}, "Mac", {}, std::nullopt, Date(0), {});
}

TEST(ParentIndex, PathDigestHashesNamesEachEndedByZero) {
    const auto sha = SHA256::hash(std::vector<std::uint8_t>{'a', 'b', 'c', 0});
    std::uint64_t high = 0, low = 0;
    // Builds the expected value by hand: the first eight hash bytes, most significant first,
    // become the high half and the next eight the low half.
    for (int i = 0; i < 8; ++i)
        high = (high << 8) | sha[static_cast<std::size_t>(i)];
    for (int i = 8; i < 16; ++i)
        low = (low << 8) | sha[static_cast<std::size_t>(i)];
    EXPECT_EQ(ParentIndex::PathDigest(std::vector<std::string>{"abc"}),
              ParentIndex::PathDigest(high, low));
    // The ending zeros keep these apart: without them both paths would hash the same three bytes,
    // a, b and c.
    EXPECT_NE(ParentIndex::PathDigest(std::vector<std::string>{"ab", "c"}),
              ParentIndex::PathDigest(std::vector<std::string>{"a", "bc"}));
    // The empty path hashes nothing: the digest of no bytes.
    EXPECT_EQ(ParentIndex::PathDigest(std::vector<std::string>{}).high, 0xe3b0c44298fc1c14ULL);
}

// A parent an older build stored twenty thousand folders deep, with names of the
// longest kind: its files are found by their whole paths, at a cost that grows with
// the depth, not with its square, and without a call per folder.
TEST(ParentIndex, FindsTheFilesOfAParentNestedTwentyThousandFoldersDeep) {
    constexpr std::size_t depth = 20'000;
    const std::string name(255, 'd');
    InMemoryRepository repository;
    std::optional<BlobID> below;
    // Runs from level 20,000 down to 0, since the test and decrement happen before the body. That
    // makes 20,001 trees, deepest first, each able to name the one stored just before it.
    for (std::size_t level = depth + 1; level-- > 0;) {
        std::vector<Entry> entries;
        // Levels 0, 5,000, 10,000, 15,000 and 20,000 each get a file, with blobs numbered 0 to 4:
        // the five files counted below.
        if (level % 5'000 == 0)
            entries.push_back(
                file("f", std::vector{blobNamed(static_cast<std::uint8_t>(level / 5'000))}));
        if (below) entries.push_back(directory(name, *below));
        below = repository.store(TreeObject::encode(entries), BlobType::tree).id;
    }
    // After the last round this is the tree of level 0, the root.
    const SnapshotID parent =
        repository.commit(*below, {}, SnapshotStats{}, {}, "Mac", {}, std::nullopt, Date(0), {});
    // Only the build is timed; storing the trees and the lookups stay outside the measurement.
    const auto started = std::chrono::steady_clock::now();
    const ParentIndex index = ParentIndex::build(parent, repository);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(index.count(), 5u);
    std::vector<std::string> path;
    // One path grows by a name per level, so at each level it holds exactly that many folders. The
    // file name is pushed for the lookup and popped again before the next folder is added.
    for (std::size_t level = 0; level <= depth; ++level) {
        if (level % 5'000 == 0) {
            path.push_back("f");
            EXPECT_EQ(index.reusableContent(path, metadata()),
                      std::vector{blobNamed(static_cast<std::uint8_t>(level / 5'000))})
                << level;
            path.pop_back();
        }
        path.push_back(name);
    }
    std::printf("[ parent index of a parent %zu deep ] %.2f s\n", depth, seconds);
    // About a second here under the sanitizers; a copy of every path, level by level,
    // took over eight minutes.
    EXPECT_LT(seconds, 60.0);
}

TEST(ParentIndex, RemembersReusableFilesThroughEveryDirectory) {
    InMemoryRepository repository;
    // Size 0 with an empty list is a complete record of an empty file, so it is reusable, unlike
    // the next entry, which has the same list but size 100.
    Entry empty = file("empty", std::vector<BlobID>{});
    empty.size = 0;
    // As an earlier release recorded a file it lost track of: its size, no content.
    const Entry lost = file("lost", std::vector<BlobID>{});
    const BlobID inner =
        repository
            .store(TreeObject::encode(
                       {file("kept", std::vector{blobNamed(1), blobNamed(2)}), empty, lost}),
                   BlobType::tree)
            .id;
    const BlobID damaged =
        repository
            .store(TreeObject::encode({file("rescued", std::vector{blobNamed(3)})}), BlobType::tree)
            .id;
    // The folder U is marked unreadable yet still names a tree, and the files in that tree must be
    // indexed. For a file, a status other than ok keeps it out even when it has content, as with
    // "unstable".
    const SnapshotID parent = commit(
        repository, {file("top", std::vector{blobNamed(4)}), directory("D", inner),
                     directory("U", damaged, TreeObject::Status::unreadable),
                     file("unstable", std::vector{blobNamed(5)}, TreeObject::Status::unstable),
                     file("unread", std::nullopt, TreeObject::Status::unreadable),
                     file("noContent", std::nullopt)});

    const ParentIndex index = ParentIndex::build(parent, repository);
    // "lost" is not among them: a size with no content is nothing to pass on.
    EXPECT_EQ(index.count(), 4u);
    using Path = std::vector<std::string>;
    EXPECT_EQ(index.reusableContent(Path{"top"}, metadata()), std::vector{blobNamed(4)});
    EXPECT_EQ(index.reusableContent(Path{"D", "kept"}, metadata()),
              (std::vector{blobNamed(1), blobNamed(2)}));
    // The answer is present and holds no blobs, which differs from the absent answer expected for
    // the paths below.
    EXPECT_EQ(index.reusableContent(Path{"D", "empty"}, metadata(0)), std::vector<BlobID>{});
    EXPECT_EQ(index.reusableContent(Path{"U", "rescued"}, metadata()), std::vector{blobNamed(3)});
    // "kept" without its folder shows that the whole path counts, and "D" that a folder is not a
    // file. "lost" matches the default metadata in size and times, so only its missing content can
    // rule it out.
    for (const Path& path : {Path{"unstable"}, Path{"unread"}, Path{"noContent"}, Path{"kept"},
                             Path{"D"}, Path{"D", "lost"}}) {
        EXPECT_FALSE(index.reusableContent(path, metadata())) << path.back();
    }
}

// Counts the requests for trees: a parent of many folders is read in a few.
class CountingRepository : public InMemoryRepository {
public:
    // The call names BackupRepository because in InMemoryRepository this name is the map of stored
    // blobs. The base version reads through blob, so one request also adds a single read for each
    // tree.
    void blobs(std::span<const BlobID> ids, const BlobReceiver& receive) override {
        ++requests;
        BackupRepository::blobs(ids, receive);
    }
    std::vector<std::uint8_t> blob(const BlobID& id) override {
        ++singleReads;
        return InMemoryRepository::blob(id);
    }
    int requests = 0;
    int singleReads = 0;
};

TEST(ParentIndex, ReadsTheTreesOfManyFoldersInFewRequestsAndKeepsTheLaterOfTwinPaths) {
    CountingRepository repository;
    std::vector<Entry> top;
    // Each leaf names a different blob, which gives each leaf and middle tree its own hash. With
    // equal content, the 200 trees of a level would collapse into one stored blob and the read
    // count would mean nothing.
    for (std::uint8_t i = 0; i < 200; ++i) {
        const BlobID leaf =
            repository
                .store(TreeObject::encode({file("f", std::vector{blobNamed(i)})}), BlobType::tree)
                .id;
        const BlobID middle =
            repository.store(TreeObject::encode({directory("m", leaf)}), BlobType::tree).id;
        top.push_back(directory("d" + std::to_string(i), middle));
    }
    // Two folders of one name: the later one's file is what a walk ends with.
    const BlobID first =
        repository
            .store(TreeObject::encode({file("f", std::vector{blobNamed(201)})}), BlobType::tree)
            .id;
    const BlobID second =
        repository
            .store(TreeObject::encode({file("f", std::vector{blobNamed(202)})}), BlobType::tree)
            .id;
    top.push_back(directory("twin", first));
    top.push_back(directory("twin", second));
    const SnapshotID parent = commit(repository, top);
    // Clears the count so that it covers the build alone.
    repository.singleReads = 0;

    const ParentIndex index = ParentIndex::build(parent, repository);
    // The 200 numbered folders give one file each, and the twins share a single path: 201, not
    // 202.
    EXPECT_EQ(index.count(), 201u);
    using Path = std::vector<std::string>;
    for (std::uint8_t i = 0; i < 200; ++i)
        EXPECT_EQ(index.reusableContent(Path{"d" + std::to_string(i), "m", "f"}, metadata()),
                  std::vector{blobNamed(i)});
    EXPECT_EQ(index.reusableContent(Path{"twin", "f"}, metadata()), std::vector{blobNamed(202)});
    // The root, the 202 folders below it, then the 200 below those.
    EXPECT_LE(repository.requests, 4);
    // Each tree is read exactly once, 403 in all; a second read of any tree would show here.
    EXPECT_EQ(repository.singleReads, 1 + 202 + 200);
}

TEST(ParentIndex, ReusesOnlyWhatIsUnchanged) {
    InMemoryRepository repository;
    // Its size and times equal those of "f", so the sparse ranges alone decide the last two
    // lookups.
    Entry sparse = file("sparse", std::vector{blobNamed(2)});
    sparse.sparseRanges = std::vector<TreeObject::SparseRange>{{0, 50}};
    const SnapshotID parent = commit(repository, {file("f", std::vector{blobNamed(1)}), sparse});
    const ParentIndex index = ParentIndex::build(parent, repository);
    const std::vector<std::string> path{"f"};

    // The unchanged file must match first, or the refusals below would prove nothing. Each of them
    // then alters a single value: the size, the modification time's second number, or the change
    // time's first.
    EXPECT_TRUE(index.reusableContent(path, metadata()));
    EXPECT_FALSE(index.reusableContent(path, metadata(101)));
    EXPECT_FALSE(index.reusableContent(path, metadata(100, {1000, 6})));
    EXPECT_FALSE(index.reusableContent(path, metadata(100, {1000, 5}, {2001, 7})));
    FileMetadata knownSolid = metadata();
    // An empty list is not the same as no list: the entry was stored with no ranges set, so
    // metadata that states there are none counts as a change.
    knownSolid.sparseRanges = std::vector<FileMetadata::SparseRange>{};
    EXPECT_FALSE(index.reusableContent(path, knownSolid));

    FileMetadata sameHoles = metadata();
    sameHoles.sparseRanges = std::vector<FileMetadata::SparseRange>{{0, 50}};
    EXPECT_TRUE(index.reusableContent(std::vector<std::string>{"sparse"}, sameHoles));
    sameHoles.sparseRanges = std::vector<FileMetadata::SparseRange>{{0, 60}};
    EXPECT_FALSE(index.reusableContent(std::vector<std::string>{"sparse"}, sameHoles));
}

TEST(ParentIndex, ARootTreeThatIsNoIdentifierGivesAnEmptyIndex) {
    InMemoryRepository repository;
    const SnapshotID parent = commit(repository, {file("f", std::vector{blobNamed(1)})});
    // Cuts the committed record's root to 31 bytes, one short of a SHA-256 hash. The tree and its
    // file are still stored, so the empty index comes from the root alone.
    repository.records.at(parent).rootTree.resize(31);
    EXPECT_TRUE(ParentIndex::build(parent, repository).isEmpty());
}

TEST(ParentIndex, AMissingOrDamagedTreeFailsTheBuild) {
    InMemoryRepository repository;
    // The folder names a tree that was not stored, so reading it throws from the repository; the
    // test accepts any exception type here.
    const SnapshotID parent = commit(repository, {directory("gone", blobNamed(9))});
    EXPECT_ANY_THROW(ParentIndex::build(parent, repository));
    // These bytes are stored and can be read, so this failure comes from decoding them, hence the
    // specific error type.
    const BlobID garbage = repository.store(std::vector<std::uint8_t>{1, 2, 3}, BlobType::tree).id;
    const SnapshotID damaged = commit(repository, {directory("bad", garbage)});
    EXPECT_THROW(ParentIndex::build(damaged, repository), TreeObject::Error);
}

}  // namespace
}  // namespace tandrel::parentIndexTests
