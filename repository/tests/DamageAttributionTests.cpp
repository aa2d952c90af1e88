/*
 * Tests how damaged packs are traced to the files, folders and snapshots that depend on them. Each
 * test fills an in-memory repository, names damaged packs as Damage entries and hands both to
 * attribute, which reads the head, root trees, index, file counts and tree listings through the
 * Source interface. The entries come back in the order given, filled with counts, example paths
 * and snapshots, so a check can go by position. A tree is made unreadable by leaving it out of the
 * tree map while its index entry stays.
 */
#include "repository/verify/DamageAttribution.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <unordered_map>

namespace tandrel::damageAttributionTests {
namespace {

using DamageAttribution::TreeEntry;
using Verification::Damage;

// The number goes into byte 0 and the rest stays zero, so equal numbers always name the same blob.
BlobID blob(std::uint8_t number) {
    BlobID::Bytes bytes{};
    bytes[0] = number;
    return BlobID(bytes);
}

// Uses byte 31, not byte 0. The test of the snapshot's record reads a pack's number back from that
// byte, so the two must change together.
PackID pack(std::uint8_t number) {
    PackID::Bytes bytes{};
    bytes[31] = number;
    return PackID(bytes);
}

SnapshotID snapshot(std::uint8_t number) {
    UUID::Bytes bytes{};
    bytes[15] = number;
    return SnapshotID(UUID(bytes));
}

std::vector<std::uint8_t> name(std::string_view text) {
    return {text.begin(), text.end()};
}

// The order of the content blobs matters: a file with several lost blobs is charged to the pack of
// the first one.
TreeEntry file(std::string_view text, std::vector<BlobID> content) {
    return {name(text), std::move(content), {}};
}
// The reverse of a file: no content of its own, only the blob of the tree that lists its children.
TreeEntry folder(std::string_view text, BlobID child) {
    return {name(text), {}, child};
}

// A repository reduced to what attribution reads: a head, root trees, an index and
// trees, any of which can be made unreadable.
class FakeRepository final : public DamageAttribution::Source {
public:
    // The order here is the order in which snapshots are expected in the results.
    std::vector<SnapshotID> head;
    // A snapshot in the head with no entry here has no readable root record, and rootTree answers
    // nullopt for it.
    std::unordered_map<SnapshotID, BlobID> roots;
    // Kept apart from the trees, so a pack can be named as damaged while the trees indexed in it
    // still read.
    std::unordered_map<BlobID, PackID> index;
    std::unordered_map<BlobID, std::vector<TreeEntry>> trees;  // a tree absent here does not read
    std::unordered_map<SnapshotID, std::uint64_t> recorded;    // the records' file counts
    int treeReads = 0;

    // Adding a number twice would list the snapshot twice in the head but keep only the later
    // root.
    void add(std::uint8_t number, BlobID root) {
        head.push_back(snapshot(number));
        roots.insert_or_assign(snapshot(number), root);
    }

    std::vector<SnapshotID> snapshotIDs() override { return head; }
    std::optional<BlobID> rootTree(const SnapshotID& id) override {
        const auto root = roots.find(id);
        if (root == roots.end()) return std::nullopt;
        return root->second;
    }
    std::optional<PackID> packOf(const BlobID& id) override {
        const auto location = index.find(id);
        if (location == index.end()) return std::nullopt;
        return location->second;
    }
    // The index is keyed by blob, so this scans all of it. The order follows the unordered map and
    // must not be relied on; a pack the index does not mention gives an empty list.
    std::vector<BlobID> blobsIn(const PackID& wanted) override {
        std::vector<BlobID> blobs;
        for (const auto& [id, where] : index) {
            if (where == wanted) blobs.push_back(id);
        }
        return blobs;
    }
    std::optional<std::uint64_t> recordedFiles(const SnapshotID& id) override {
        const auto found = recorded.find(id);
        if (found == recorded.end()) return std::nullopt;
        return found->second;
    }
    std::vector<TreeEntry> tree(const BlobID& id) override {
        // Counted before the lookup, so a read that fails counts too and a total of 0 proves that
        // no tree was even tried.
        ++treeReads;
        const auto found = trees.find(id);
        if (found == trees.end()) throw std::runtime_error("tree does not read");
        return found->second;
    }
};

// Tree 1 (root): "a.txt" (blobs 10, 11), "Documents" -> tree 2; tree 2: "b.txt" (12),
// "Old" -> tree 3; tree 3: "c.txt" (13). Packs: 1 holds trees and 10, 2 holds 11 and
// 12, 3 holds 13.
FakeRepository sampleRepository() {
    FakeRepository repository;
    repository.trees[blob(1)] = {file("a.txt", {blob(10), blob(11)}), folder("Documents", blob(2))};
    repository.trees[blob(2)] = {file("b.txt", {blob(12)}), folder("Old", blob(3))};
    repository.trees[blob(3)] = {file("c.txt", {blob(13)})};
    for (int id : {1, 2, 3, 10})
        repository.index.insert_or_assign(blob(static_cast<std::uint8_t>(id)), pack(1));
    for (int id : {11, 12})
        repository.index.insert_or_assign(blob(static_cast<std::uint8_t>(id)), pack(2));
    repository.index.insert_or_assign(blob(13), pack(3));
    return repository;
}

TEST(DamageAttribution, FilesCountOnceUnderTheirFirstLostBlobInEachSnapshot) {
    FakeRepository repository = sampleRepository();
    for (std::uint8_t number = 1; number <= 3; ++number)
        repository.add(number, blob(1));
    // Pack 1 holds the trees too, but they still read: only content counts.
    std::vector<Damage> damages{{pack(2), "it is missing"},
                                {pack(1), "its contents list is damaged"}};

    // Pack 2 heads the damage list, yet a.txt must go to pack 1: the order of blobs within the
    // file decides, not the order of the damages.
    const auto result = DamageAttribution::attribute(damages, repository);

    ASSERT_EQ(result.size(), 2U);
    EXPECT_EQ(result[0].pack, pack(2));
    EXPECT_EQ(result[0].reason, "it is missing");
    // a.txt's first lost blob is 10 (pack 1), so pack 2 has only b.txt, once per snapshot.
    EXPECT_EQ(result[0].affectedFileCount, 3);
    EXPECT_EQ(result[0].affectedFiles,
              (std::vector<std::string>{"Documents/b.txt", "Documents/b.txt", "Documents/b.txt"}));
    EXPECT_EQ(result[0].affectedSnapshots,
              (std::vector<SnapshotID>{snapshot(1), snapshot(2), snapshot(3)}));
    EXPECT_EQ(result[1].affectedFiles, (std::vector<std::string>{"a.txt", "a.txt", "a.txt"}));
    EXPECT_TRUE(result[1].unreachableSubtrees.empty());
}

TEST(DamageAttribution, UnreadableTreesBecomeLostFoldersListedOnce) {
    FakeRepository repository = sampleRepository();
    // Only the listing goes. Blob 3 stays indexed in pack 1, which is how the lost folder is tied
    // to that pack's damage.
    repository.trees.erase(blob(3));  // Documents/Old
    for (std::uint8_t number = 1; number <= 10; ++number)
        repository.add(number, blob(1));
    // A snapshot whose root does not read at all.
    repository.index.insert_or_assign(blob(4), pack(4));
    repository.add(11, blob(4));

    const auto result = DamageAttribution::attribute(
        {{pack(1), "it is missing"}, {pack(4), "it is missing"}}, repository);

    EXPECT_EQ(result[0].unreachableSubtrees,
              (std::vector<std::string>{"everything inside Documents/Old"}));
    // All ten snapshots share one root, so files count ten times while the folder is named once.
    // b.txt is not counted, as its blob 12 lies in pack 2, which is not damaged here.
    EXPECT_EQ(result[0].affectedSnapshots.size(), 10U);
    EXPECT_EQ(result[0].affectedFileCount, 10);  // a.txt in each
    EXPECT_EQ(result[1].affectedSnapshots, (std::vector<SnapshotID>{snapshot(11)}));
    EXPECT_EQ(result[1].affectedFileCount, 0);
    EXPECT_EQ(result[1].unreachableSubtrees,
              (std::vector<std::string>{"everything in this snapshot"}));
}

// The files below a lost listing are named nowhere, yet the snapshot's record says how
// many files the backup put in it: the rest of them, less those still listed, count for
// the pack of the lost listing, but only where no lost listing lies outside the damage.
TEST(DamageAttribution, FilesBelowALostListingCountFromTheSnapshotsRecord) {
    // Tree 1 (root, pack 1): "x" (blob 10), "A" -> tree 2 (pack 3), "B" -> tree 3 (pack 4);
    // tree 2: "y" (11); tree 3: "z" (12), "w" (13). Every file's content in pack 2.
    const auto layout = [] {
        FakeRepository repository;
        repository.trees[blob(1)] = {file("x", {blob(10)}), folder("A", blob(2)),
                                     folder("B", blob(3))};
        repository.trees[blob(2)] = {file("y", {blob(11)})};
        repository.trees[blob(3)] = {file("z", {blob(12)}), file("w", {blob(13)})};
        repository.index = {{blob(1), pack(1)},  {blob(2), pack(3)},  {blob(3), pack(4)},
                            {blob(10), pack(2)}, {blob(11), pack(2)}, {blob(12), pack(2)},
                            {blob(13), pack(2)}};
        repository.add(1, blob(1));
        return repository;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> unreadableTrees;
        std::optional<std::uint64_t> recorded;
        std::vector<std::uint8_t> damagedPacks;
        std::map<std::uint8_t, std::int64_t> counts;  // by damaged pack
    };
    // The record says 4 files unless noted. Losing tree 2 leaves x, z and w listed, so 4 - 3 = 1
    // goes to pack 3; losing tree 3 leaves x and y, so 2 go to pack 4. With both lost only x is
    // listed, and all 3 go to pack 3 because A comes before B. A record of 1 against 2 listed
    // files must give 0, not -1. In the last case pack 4 is not damaged, so pack 2 counts just x
    // and y, whose contents it held.
    const std::vector<Case> cases = {
        {"a lost folder", {2}, 4, {3}, {{3, 1}}},
        {"another lost folder", {3}, 4, {4}, {{4, 2}}},
        {"both, in two packs: the first one met", {2, 3}, 4, {3, 4}, {{3, 3}, {4, 0}}},
        {"a record that does not say", {2}, std::nullopt, {3}, {{3, 0}}},
        {"a record that says fewer than are listed", {3}, 1, {4}, {{4, 0}}},
        {"a lost listing outside the damage", {3}, 4, {2}, {{2, 2}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeRepository repository = layout();
        for (std::uint8_t tree : test.unreadableTrees)
            repository.trees.erase(blob(tree));
        // Without an entry recordedFiles answers nullopt, which is how the case of a silent record
        // is made.
        if (test.recorded) repository.recorded[snapshot(1)] = *test.recorded;
        std::vector<Damage> damages;
        for (std::uint8_t number : test.damagedPacks)
            damages.emplace_back(pack(number), "it is missing");

        const auto result = DamageAttribution::attribute(damages, repository);

        for (const Damage& damage : result) {
            // Byte 31 undoes pack(). A result for a pack the case does not list makes at() throw.
            EXPECT_EQ(damage.affectedFileCount, test.counts.at(damage.pack.bytes()[31]))
                << "pack " << int(damage.pack.bytes()[31]);
            const bool losesFolder = !damage.unreachableSubtrees.empty();
            // With a single snapshot in the head, a pack that loses any folder must name exactly
            // that snapshot, and a pack that loses none must name nobody.
            EXPECT_EQ(damage.snapshotsLosingFolders, losesFolder
                                                         ? std::vector<SnapshotID>{snapshot(1)}
                                                         : std::vector<SnapshotID>{});
        }
    }
}

TEST(DamageAttribution, ExamplesStopAtTheLimitInHeadAndTreeOrder) {
    FakeRepository repository;
    std::vector<TreeEntry> entries;
    for (std::uint8_t number = 0; number < 25; ++number) {
        entries.push_back(
            file("f" + std::to_string(number), {blob(static_cast<std::uint8_t>(100 + number))}));
        repository.index.insert_or_assign(blob(static_cast<std::uint8_t>(100 + number)), pack(9));
    }
    // A name that is not UTF-8 shows U+FFFD.
    entries.insert(entries.begin(), TreeEntry{{'x', 0xFF}, {blob(100)}, {}});
    repository.trees[blob(1)] = entries;
    repository.add(1, blob(1));

    const auto result = DamageAttribution::attribute({{pack(9), "it is missing"}}, repository);

    // 25 numbered files and the one put in front make 26. That one shares blob 100 with f0, and
    // both count; the limit cuts the examples, not the count.
    EXPECT_EQ(result[0].affectedFileCount, 26);
    // Stops the test on a wrong size, before the lines below index into the list.
    ASSERT_EQ(result[0].affectedFiles.size(), Verification::exampleFileLimit);
    EXPECT_EQ(result[0].affectedFiles[0], "x\xEF\xBF\xBD");
    EXPECT_EQ(result[0].affectedFiles[1], "f0");
    // The odd name holds index 0, so each numbered file sits one place later: index 19 is f18.
    EXPECT_EQ(result[0].affectedFiles[19], "f18");
}

TEST(DamageAttribution, NothingIsReadWhenNoBlobIsLostAndUnreadableSnapshotsLeaveNoTrace) {
    FakeRepository repository = sampleRepository();
    repository.add(1, blob(1));
    const std::vector<Damage> unknownPack{{pack(7), "it is missing"}};
    // The index puts no blob in pack 7, so the damage must come back unchanged.
    EXPECT_EQ(DamageAttribution::attribute(unknownPack, repository), unknownPack);
    EXPECT_EQ(repository.treeReads, 0);

    // A snapshot without a readable record, and a pack no snapshot reaches.
    repository.head.push_back(snapshot(2));
    repository.index.insert_or_assign(blob(50), pack(5));
    const auto result = DamageAttribution::attribute(
        {{pack(5), "it is missing"}, {pack(3), "it is missing"}}, repository);
    // Blob 50 is indexed in pack 5, but no tree names it, so its loss touches no file.
    EXPECT_TRUE(result[0].affectedSnapshots.empty());
    EXPECT_EQ(result[0].affectedFileCount, 0);
    // Snapshot 2 is in the head without a root, so it is passed over and does not stop snapshot 1
    // from being walked.
    EXPECT_EQ(result[1].affectedSnapshots, (std::vector<SnapshotID>{snapshot(1)}));
    EXPECT_EQ(result[1].affectedFiles, (std::vector<std::string>{"Documents/Old/c.txt"}));
}

}  // namespace
}  // namespace tandrel::damageAttributionTests
