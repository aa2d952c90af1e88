/*
 * Checks the walk that gathers the blobs reachable from a tree, and the sizes worked out from the
 * index. Trees and contents live together in an in-memory store, and the walk fetches them through
 * a reader that counts each read. For the sizes, real packs are built and indexed, so the computed
 * figures can be compared with the bytes written and then charged to snapshots.
 */
#include "repository/verify/Reachability.hpp"

#include "MaintenanceTestSupport.hpp"
#include "repository/prune/Pruner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tandrel::reachabilityTests {
namespace {

using testing::bytesOf;

// Blobs kept in memory by ID, trees among them, with a count of reads.
struct BlobStore {
    std::unordered_map<BlobID, std::vector<std::uint8_t>> blobs;
    std::map<std::string, int> reads;
    BlobCipher cipher = testing::fixedCipher();

    // The ID follows from the plaintext, so putting the same bytes twice yields one blob, and a
    // test can work out an ID again with cipher.identity.
    BlobID put(std::vector<std::uint8_t> plaintext) {
        const BlobID id = cipher.identity(plaintext);
        blobs.insert_or_assign(id, std::move(plaintext));
        return id;
    }
    BlobID tree(const std::vector<TreeObject::Entry>& entries) {
        return put(TreeObject::encode(entries));
    }
    // The reader refers to this store, which therefore has to outlive it and stay where it is. An
    // unknown ID throws from at() instead of yielding empty bytes.
    Reachability::BlobReader reader() {
        return [this](const BlobID& id) {
            ++reads[id.hex()];
            return blobs.at(id);
        };
    }
};

TEST(Reachability, WalksEveryTreeOnceAndCollectsContentUnread) {
    BlobStore store;
    const BlobID a = store.put(bytesOf("a")), b = store.put(bytesOf("b"));
    const BlobID shared = store.tree({testing::fileEntry("b.txt", {b, a})});
    const BlobID root =
        store.tree({testing::fileEntry("a.txt", {a}), testing::folderEntry("x", shared),
                    testing::folderEntry("y", shared)});

    std::unordered_set<BlobID> seen;
    std::vector<BlobID> found;
    Reachability::collectReachable(root, seen, store.reader(),
                                   [&](const BlobID& id) { found.push_back(id); });

    // A tree is reported before its entries, and entries in their order: root, then a from a.txt,
    // then shared through x, then b. The second a in b.txt and the folder y add nothing, as both
    // were seen already.
    EXPECT_EQ(found, (std::vector<BlobID>{root, a, shared, b}));
    EXPECT_EQ(seen.size(), 4U);
    // Only root and shared were read; a and b are known from the trees that name them.
    EXPECT_EQ(store.reads.size(), 2U);
    for (const auto& [id, count] : store.reads)
        EXPECT_EQ(count, 1) << id;

    // A tree that does not decode ends the walk.
    const BlobID broken = store.put(bytesOf("not a tree"));
    const BlobID above = store.tree({testing::folderEntry("broken", broken)});
    // A new set, because the walk skips whatever the given set already contains.
    std::unordered_set<BlobID> fresh;
    try {
        Reachability::collectReachable(above, fresh, store.reader());
        FAIL();
    } catch (const Pruner::Error& error) {
        EXPECT_EQ(error, Pruner::Error::markUnreadable());
    }
}

TEST(Reachability, PackSizesFromTheIndexMatchTheFilesAndChargeTheNewestSnapshot) {
    BlobStore store;
    PackWriter first(store.cipher), second(store.cipher);
    const auto a = bytesOf(std::string(5000, 'a')), b = bytesOf("bee"), c = bytesOf("sea");
    first.add(a, BlobType::data);
    first.add(b, BlobType::data);
    second.add(c, BlobType::data);
    const auto packA = first.finish(), packB = second.finish();
    RepositoryIndex index({{packA.id, packA.entries}, {packB.id, packB.entries}});

    auto inA = index.blobsIn(packA.id);
    // Both lists are sorted the same way, so the test doesn't depend on the order in which the
    // index returns blobs.
    std::sort(inA.begin(), inA.end(),
              [](const BlobID& l, const BlobID& r) { return l.hex() < r.hex(); });
    auto expectedInA = std::vector<BlobID>{store.cipher.identity(a), store.cipher.identity(b)};
    std::sort(expectedInA.begin(), expectedInA.end(),
              [](const BlobID& l, const BlobID& r) { return l.hex() < r.hex(); });
    EXPECT_EQ(inA, expectedInA);
    // A pack the index doesn't know gives an empty list, not an error.
    EXPECT_TRUE(index.blobsIn(testing::filledID<PackID>(7)).empty());

    const auto sizes = Reachability::packSizesFromIndex(index);
    // Compared with the length of the finished pack file, so whatever the format adds around the
    // blobs has to be counted too.
    EXPECT_EQ(sizes.at(packA.id), static_cast<std::int64_t>(packA.bytes.size()));
    EXPECT_EQ(sizes.at(packB.id), static_cast<std::int64_t>(packB.bytes.size()));

    // Old reaches a (pack A); new reaches b (pack A) and c (pack B): A and B are both
    // charged to new, old adds nothing.
    const BlobID oldRoot = store.tree({testing::fileEntry("a", {store.cipher.identity(a)})});
    const BlobID newRoot = store.tree({testing::fileEntry("b", {store.cipher.identity(b)}),
                                       testing::fileEntry("c", {store.cipher.identity(c)})});
    auto snapshotOf = [](std::uint8_t number, Date createdAt, BlobID root) {
        UUID::Bytes bytes{};
        bytes[15] = number;
        return Snapshot(SnapshotID(UUID(bytes)), number, DeviceID(DeviceID::Bytes{}), "Mac",
                        std::nullopt, createdAt, root, {}, SnapshotStats{}, {}, std::nullopt);
    };
    const Snapshot older = snapshotOf(1, Date(0), oldRoot),
                   newer = snapshotOf(2, Date(10), newRoot);
    const StoredSizes stored = Reachability::storedSizes({older, newer}, index, store.reader());
    // Pack A is charged in full although the newer snapshot uses only the small b from it: packs
    // are charged whole and once.
    EXPECT_EQ(stored.addedBytes.at(newer.id), sizes.at(packA.id) + sizes.at(packB.id));
    // at() throws on a missing key, so a snapshot that adds nothing still needs an entry of zero.
    EXPECT_EQ(stored.addedBytes.at(older.id), 0);
}

}  // namespace
}  // namespace tandrel::reachabilityTests
