// Fetching ahead of a restore's writes: order, the bound on what is held, what
// happens to blobs the walk passes over or did not announce, and a plan that reads
// every tree and blob once, across folders, and only what the selection wants.

#include "restore/BlobPrefetch.hpp"
#include "restore/ReadAhead.hpp"
#include "restore/tests/FakeRestoreSource.hpp"
#include "restore/tests/FetchWaiting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tandrel::readAheadTests {
namespace {

using restore_detail::BlobPrefetch;
using restore_detail::ReadAhead;
using Entry = TreeObject::Entry;
using testing::FakeRestoreSource;

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(BlobPrefetch, HandsOutBlobsInOrderAndStartsNoMoreThanItsWindow) {
    FakeRestoreSource source;
    std::vector<BlobID> blobs;
    for (int i = 0; i < 10; ++i)
        blobs.push_back(source.put("blob " + std::to_string(i)));
    {
        BlobPrefetch prefetch(source, 4, {2}, {1});
        for (const auto& blob : blobs)
            prefetch.expect(blob);
        prefetch.start();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(text(prefetch.take(blobs[i])), "blob " + std::to_string(i));
    }
    // Three taken, and two more fetched ahead of the next take.
    EXPECT_EQ(source.reads, 5);
}

TEST(BlobPrefetch, DropsWhatIsPassedOverAndFetchesTheUnexpectedOnDemand) {
    FakeRestoreSource source;
    const auto a = source.put("a"), b = source.put("b"), c = source.put("c"), d = source.put("d");
    source.damage(b);
    source.damage(d);
    {
        BlobPrefetch prefetch(source, 2, {8}, {3});
        for (const auto& blob : {a, b, c, d})
            prefetch.expect(blob);
        prefetch.start();
        EXPECT_EQ(text(prefetch.take(c)), "c");
        EXPECT_EQ(text(prefetch.take(a)), "a");
        EXPECT_THROW(prefetch.take(b), std::runtime_error);
        try {
            prefetch.take(d);
            ADD_FAILURE() << "a damaged blob was handed out";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The pack holding this data is damaged.");
        }
    }
    // Each announced blob once, and the two passed over again when they were asked for.
    EXPECT_EQ(source.reads, 6);
}

Entry named(std::string_view name, TreeObject::EntryType type) {
    Entry e;
    e.name.assign(name.begin(), name.end());
    e.entryType = type;
    return e;
}

Entry file(std::string_view name, std::vector<BlobID> blobs) {
    Entry e = named(name, TreeObject::EntryType::file);
    e.contentBlobs = std::move(blobs);
    return e;
}

Entry folder(std::string_view name, const BlobID& tree) {
    Entry e = named(name, TreeObject::EntryType::directory);
    e.childTree = tree;
    return e;
}

struct Snapshot {
    const RestoreSelection everything{};
    FakeRestoreSource source;
    BlobID one = source.put("one"), two = source.put("two"), three = source.put("three");
    BlobID a = source.tree({file("x", {one, two})});
    BlobID c = source.tree({file("y", {three})});
    BlobID root = source.tree({folder("a", a), folder("c", c)});

    std::string read(ReadAhead& readAhead, const BlobID& id) { return text(readAhead.blob(id)); }
};

TEST(ReadAhead, ReadsEveryTreeAndBlobOnceAcrossFolders) {
    Snapshot snapshot;
    {
        ReadAhead readAhead(snapshot.source, snapshot.everything);
        EXPECT_EQ(readAhead.tree(snapshot.root, {})->size(), 2u);
        EXPECT_EQ(readAhead.tree(snapshot.a, {"a"})->size(), 1u);
        EXPECT_EQ(snapshot.read(readAhead, snapshot.one), "one");
        EXPECT_EQ(snapshot.read(readAhead, snapshot.two), "two");
        EXPECT_EQ(readAhead.tree(snapshot.c, {"c"})->size(), 1u);
        EXPECT_EQ(snapshot.read(readAhead, snapshot.three), "three");
    }
    EXPECT_EQ(snapshot.source.reads, 6);
}

TEST(ReadAhead, ReadsOnlyWhatTheSelectionReachesAndSurvivesAFolderPassedOver) {
    Snapshot snapshot;
    RestoreSelection selection;
    selection.add({"c", "y"});
    {
        ReadAhead readAhead(snapshot.source, selection);
        readAhead.tree(snapshot.root, {});
        EXPECT_EQ(snapshot.read(readAhead, snapshot.three), "three");
    }
    EXPECT_EQ(snapshot.source.reads, 3);  // the root, c and its one blob

    snapshot.source.reads = 0;
    {
        // The walk could not make "a", so it never reads its tree or blobs.
        ReadAhead readAhead(snapshot.source, snapshot.everything);
        readAhead.tree(snapshot.root, {});
        EXPECT_EQ(readAhead.tree(snapshot.c, {"c"})->size(), 1u);
        EXPECT_EQ(snapshot.read(readAhead, snapshot.three), "three");
    }
    EXPECT_EQ(snapshot.source.reads, 6);
}

// Many small folders: their trees come a folder level per request, each once, and
// folders that share a tree (empty ones) read it once.
TEST(ReadAhead, ReadsTreesInBatchesAFolderLevelAtATime) {
    const RestoreSelection everything;
    FakeRestoreSource source;
    const BlobID empty = source.tree({});
    std::vector<Entry> top;
    std::vector<std::pair<BlobID, std::vector<std::pair<BlobID, BlobID>>>> folders;
    for (int i = 0; i < 20; ++i) {
        std::vector<Entry> inner;
        std::vector<std::pair<BlobID, BlobID>> subfolders;
        for (int j = 0; j < 3; ++j) {
            const BlobID content =
                source.put("file " + std::to_string(i) + "." + std::to_string(j));
            const BlobID tree = source.tree({file("f", {content})});
            inner.push_back(folder("s" + std::to_string(j), tree));
            subfolders.emplace_back(tree, content);
        }
        inner.push_back(folder("empty", empty));
        const BlobID tree = source.tree(inner);
        top.push_back(folder("d" + std::to_string(i), tree));
        folders.emplace_back(tree, std::move(subfolders));
    }
    const BlobID root = source.tree(top);
    {
        ReadAhead readAhead(source, everything);
        readAhead.tree(root, {});
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const std::string name = "d" + std::to_string(i);
            ASSERT_EQ(readAhead.tree(folders[i].first, {name})->size(), 4u);
            for (std::size_t j = 0; j < folders[i].second.size(); ++j) {
                const auto& [tree, content] = folders[i].second[j];
                ASSERT_EQ(readAhead.tree(tree, {name, "s" + std::to_string(j)})->size(), 1u);
                EXPECT_EQ(text(readAhead.blob(content)),
                          "file " + std::to_string(i) + "." + std::to_string(j));
            }
            EXPECT_TRUE(readAhead.tree(empty, {name, "empty"})->empty());
        }
    }
    // The root, 20 folders, 60 subfolders, one empty tree and 60 files, each once; only
    // the root was asked for alone.
    EXPECT_EQ(source.reads, 142);
    EXPECT_EQ(source.readsAlone, 1);
}

// From a source whose reads each wait a round trip, the trees of a level's few folders
// are read side by side rather than one after another.
TEST(ReadAhead, ReadsAFewTreesOfALevelSideBySideFromARemoteSource) {
    const RestoreSelection everything;
    FakeRestoreSource source;
    source.worthOverlapping = 8;
    source.batchesInFlight.holdUntilInside(4);
    std::vector<Entry> top;
    std::vector<BlobID> trees;
    for (int i = 0; i < 6; ++i) {
        trees.push_back(source.tree({file("f", {source.put("file " + std::to_string(i))})}));
        top.push_back(folder("d" + std::to_string(i), trees.back()));
    }
    const BlobID root = source.tree(top);
    {
        ReadAhead readAhead(source, everything);
        readAhead.tree(root, {});
        for (std::size_t i = 0; i < trees.size(); ++i)
            ASSERT_EQ(readAhead.tree(trees[i], {"d" + std::to_string(i)})->size(), 1u);
    }
    EXPECT_GE(source.batchesInFlight.most(), 4u);
}

// A window bounded by bytes: blobs larger than a third of it are held two at a time,
// however many its count would admit.
TEST(BlobPrefetch, HoldsNoMoreThanItsWindowsBytes) {
    FakeRestoreSource source;
    std::vector<BlobID> blobs;
    for (int i = 0; i < 20; ++i)
        blobs.push_back(source.put("blob " + std::to_string(i)));
    constexpr std::uint64_t large = 3 * 1024 * 1024;
    {
        constexpr std::size_t threads = 4;
        BlobPrefetch prefetch(source, threads, {100, 8 * 1024 * 1024}, {100, 4 * 1024 * 1024});
        for (const auto& blob : blobs)
            prefetch.expect(blob, large);
        prefetch.start();
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(text(prefetch.take(blobs[i])), "blob " + std::to_string(i));
            waitForFetches(prefetch, threads);
            ASSERT_LE(source.reads, i + 1 + 2) << "after taking " << i + 1;
        }
    }
    EXPECT_EQ(source.reads, 20);
}

// From a source whose reads each wait a round trip, small files come hundreds to a
// request.
TEST(ReadAhead, FetchesSmallFilesFromARemoteSourceInFewRequests) {
    const RestoreSelection everything;
    FakeRestoreSource source;
    source.worthOverlapping = 8;
    std::vector<Entry> entries;
    std::vector<BlobID> small;
    for (int i = 0; i < 600; ++i) {
        small.push_back(source.put(std::string(3000, static_cast<char>('a' + i % 26))));
        entries.push_back(file("small-" + std::to_string(i), {small.back()}));
        entries.back().size = 3000;
    }
    const BlobID root = source.tree(entries);
    {
        ReadAhead readAhead(source, everything);
        readAhead.tree(root, {});
        for (std::size_t i = 0; i < small.size(); ++i)
            ASSERT_EQ(readAhead.blob(small[i]).size(), 3000u) << i;
    }
    EXPECT_EQ(source.reads, 601);
    EXPECT_LE(source.batches, 2);
}

// Blobs that store to next to nothing and open large (zeros) are held within the
// window's bytes, as their file's size tells, not as their stored size would have it.
TEST(ReadAhead, HoldsBlobsThatOpenLargeWithinTheWindowsBytes) {
    const RestoreSelection everything;
    FakeRestoreSource source;
    source.worthOverlapping = 8;
    constexpr std::size_t chunk = 1024 * 1024, chunks = 200;
    const BlobID zeros = source.put(FakeRestoreSource::Bytes(chunk, 0));
    source.storeAs(zeros, 100);
    Entry sparse = file("zeros", std::vector<BlobID>(chunks, zeros));
    sparse.size = chunk * chunks;
    const BlobID root = source.tree({sparse});

    const auto fetching = ReadAhead::fetchingFrom(source);
    ASSERT_LT(fetching.window.bytes, chunk * chunks);
    const auto heldAtMost = static_cast<int>(fetching.window.bytes / chunk);
    {
        ReadAhead readAhead(source, everything, fetching);
        readAhead.tree(root, {});
        for (std::size_t taken = 1; taken <= chunks; ++taken) {
            ASSERT_EQ(readAhead.blob(zeros).size(), chunk);
            waitForFetches(readAhead);
            ASSERT_LE(source.reads, 1 + static_cast<int>(taken) + heldAtMost)
                << "after taking " << taken;
        }
    }
}

}  // namespace
}  // namespace tandrel::readAheadTests
