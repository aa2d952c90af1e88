/*
 * Browses, searches, lists and reads a small backup tree held in memory. The fixture encodes
 * folders as tree blobs in a table, children before parents because a folder entry carries its
 * child's identifier, and the browsing functions get a fetch function and the root identifier.
 * Listing a folder sorts its items, while search, the full listing and the search for unreadable
 * items follow the order stored in the tree. The table counts fetches, so a test can also check
 * how little is read.
 */
#include <gtest/gtest.h>

#include "platform/text/TextLocale.hpp"
#include "repository/browse/SnapshotBrowsing.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

#include <map>

namespace tandrel::snapshotBrowsingTests {
namespace {

using namespace testing;
using Entry = TreeObject::Entry;
using Type = TreeObject::EntryType;

Entry entry(std::string_view name, Type type, std::optional<std::uint64_t> size = std::nullopt) {
    Entry made;
    made.name = bytesOf(name);
    made.entryType = type;
    made.size = size;
    return made;
}

Entry folder(std::string_view name, const BlobID& child) {
    auto made = entry(name, Type::directory);
    made.childTree = child;
    return made;
}

// The size is stored as given and not worked out from the content, so a caller must keep the two
// in agreement: b.txt has blobs of 6, 5 and 1 bytes and says 12.
Entry file(std::string_view name, std::vector<BlobID> content, std::uint64_t size = 0) {
    auto made = entry(name, Type::file, size);
    made.contentBlobs = std::move(content);
    return made;
}

// Trees and content blobs by identifier, counting fetches.
class BlobTable {
public:
    // The identifier is made from n, not from the bytes. Trees and content share one table, so
    // using a number again in the same test replaces the earlier blob.
    BlobID tree(std::uint8_t n, const std::vector<Entry>& entries) {
        const auto id = filledID<BlobID>(n);
        blobs_[id.hex()] = TreeObject::encode(entries);
        return id;
    }
    BlobID content(std::uint8_t n, std::string_view text) {
        const auto id = filledID<BlobID>(n);
        blobs_[id.hex()] = bytesOf(text);
        return id;
    }
    // The returned function points back at this table, which must outlive it. A fetch is counted
    // before the lookup, and an unknown identifier throws from at().
    SnapshotBrowsing::FetchBlob fetch() {
        return [this](const BlobID& id) {
            ++fetches;
            return blobs_.at(id.hex());
        };
    }
    int fetches = 0;

private:
    std::map<std::string, Bytes> blobs_;  // by hexadecimal identifier
};

std::vector<std::string> namesOf(const std::vector<SnapshotBrowser::Item>& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item.name);
    return names;
}

class SnapshotBrowsingTest : public ::testing::Test {
protected:
    // Builds the root with Docs, link and pipe. Docs holds b.txt, a10.txt, a2.txt, Zeta and alpha,
    // stored out of display order so that sorting shows; alpha holds Résumé.pdf and Zeta is empty.
    SnapshotBrowsingTest() {
        const auto inner = table.tree(10, {file("Résumé.pdf", {}, 7)});
        const auto empty = table.tree(11, {});
        auto linked = entry("link", Type::symlink);
        linked.symlinkTarget = bytesOf("Docs");
        auto dated = file(
            "b.txt",
            {table.content(20, "hello "), table.content(21, "world"), table.content(22, "!")}, 12);
        dated.modificationTime = {1'700'000'000, 500'000'000};
        docs = table.tree(12, {dated, file("a10.txt", {}), file("a2.txt", {}),
                               folder("Zeta", empty), folder("alpha", inner)});
        root = table.tree(13, {folder("Docs", docs), linked, entry("pipe", Type::fifo, 3)});
    }

    // Sorting names depends on the locale, so it is fixed here, before the trees are built and for
    // as long as the test runs.
    text::ScopedLocale locale{"en_US"};
    BlobTable table;
    // Placeholders, since both are assigned in the constructor once the trees have identifiers.
    BlobID docs = filledID<BlobID>(0), root = filledID<BlobID>(0);
};

// A folder and a file that could not be read when the backup was made: the folder is
// listed as a folder, both are marked, and the folder opens onto nothing.
TEST_F(SnapshotBrowsingTest, UnreadableItemsAreListedAsWhatTheyWereAndMarked) {
    // It has no child tree, as its contents were never read.
    auto lockedFolder = entry("Locked", Type::directory);
    lockedFolder.status = TreeObject::Status::unreadable;
    auto lockedFile = entry("secret.txt", Type::file);
    lockedFile.status = TreeObject::Status::unreadable;
    const auto top = table.tree(14, {lockedFile, lockedFolder, file("fine.txt", {}, 2)});
    const auto items = SnapshotBrowsing::contents(table.fetch(), top, {});
    ASSERT_EQ(namesOf(items), (std::vector<std::string>{"Locked", "fine.txt", "secret.txt"}));
    EXPECT_TRUE(items[0].isDirectory);
    EXPECT_TRUE(items[0].unreadable);
    EXPECT_FALSE(items[1].unreadable);
    EXPECT_FALSE(items[2].isDirectory);
    EXPECT_TRUE(items[2].unreadable);
    EXPECT_TRUE(SnapshotBrowsing::contents(table.fetch(), top, {"Locked"}).empty());

    // Named by path, as many as asked for, within the folders the walk may read.
    const auto nested = table.tree(15, {folder("Pictures", top), lockedFile});
    // The first number limits the names returned, the second the folders read. Names come in
    // stored order, so secret.txt precedes Locked here although the sorted listing above puts
    // Locked first.
    EXPECT_EQ(SnapshotBrowsing::unreadable(table.fetch(), nested, 5, 10),
              (std::vector<std::string>{"Pictures/secret.txt", "Pictures/Locked", "secret.txt"}));
    EXPECT_EQ(SnapshotBrowsing::unreadable(table.fetch(), nested, 1, 10),
              std::vector<std::string>{"Pictures/secret.txt"});
    // Reading the top folder uses up the one folder allowed, so Pictures is not entered, but the
    // walk goes on to the unreadable file beside it.
    EXPECT_EQ(SnapshotBrowsing::unreadable(table.fetch(), nested, 5, 1),
              std::vector<std::string>{"secret.txt"});
}

TEST_F(SnapshotBrowsingTest, ListsAFolderWithFoldersFirstInFileBrowserOrder) {
    // Byte order would put Zeta before alpha and a10.txt before a2.txt; the expected order ignores
    // case and compares digits as numbers.
    const auto items = SnapshotBrowsing::contents(table.fetch(), root, {"Docs"});
    EXPECT_EQ(namesOf(items),
              (std::vector<std::string>{"alpha", "Zeta", "a2.txt", "a10.txt", "b.txt"}));
    const auto& b = items.back();
    EXPECT_EQ(
        b, (SnapshotBrowser::Item{
               "b.txt", false, 12, Date::fromUnixTime(1'700'000'000.5), {"Docs", "b.txt"}, false}));
    EXPECT_EQ(b.id(), "Docs/b.txt");
    EXPECT_TRUE(items[0].isDirectory);
    EXPECT_EQ(items[2].size, 0u);

    const auto top = SnapshotBrowsing::contents(table.fetch(), root, {});
    EXPECT_EQ(namesOf(top), (std::vector<std::string>{"Docs", "link", "pipe"}));
    // A link says where it leads, and a pipe that it is no file; neither has a size.
    EXPECT_EQ(top[1].linkTarget, "Docs");
    EXPECT_FALSE(top[1].isSpecial);
    EXPECT_EQ(top[2].linkTarget, std::nullopt);
    EXPECT_TRUE(top[2].isSpecial);
    EXPECT_EQ(top[0].linkTarget, std::nullopt);
    EXPECT_FALSE(top[0].isSpecial);
    EXPECT_FALSE(b.isSpecial);
    // A path that ends at a file, names nothing or differs only in case gives an empty list rather
    // than an error.
    EXPECT_TRUE(SnapshotBrowsing::contents(table.fetch(), root, {"Docs", "b.txt"}).empty());
    EXPECT_TRUE(SnapshotBrowsing::contents(table.fetch(), root, {"Missing"}).empty());
    EXPECT_TRUE(SnapshotBrowsing::contents(table.fetch(), root, {"docs"}).empty());
    // Canonically equivalent names are the same name.
    EXPECT_EQ(namesOf(SnapshotBrowsing::contents(table.fetch(), root, {"Docs", "alpha"})),
              std::vector<std::string>{"Résumé.pdf"});
    // The stored name is an e followed by a combining accent, the requested one a single é. They
    // match, but the capital É does not: paths are compared by canonical equivalence, without
    // folding case.
    const auto decomposed = table.tree(14, {folder("Cafe\u0301", docs)});
    EXPECT_EQ(SnapshotBrowsing::contents(table.fetch(), decomposed, {"Caf\u00e9"}).size(), 5u);
    EXPECT_TRUE(SnapshotBrowsing::contents(table.fetch(), decomposed, {"CAF\u00c9"}).empty());
}

TEST_F(SnapshotBrowsingTest, SearchesNamesDepthFirstUpToTheLimit) {
    // Unlike path lookup, search ignores case and accents, so resume finds Résumé.pdf.
    auto hits = [&](std::string_view query, std::int64_t limit) {
        return SnapshotBrowsing::search(table.fetch(), root, query, limit);
    };
    using Hits = std::vector<SnapshotBrowser::Hit>;
    EXPECT_EQ(hits("resume", 500), (Hits{{{"Docs", "alpha", "Résumé.pdf"}, 7}}));
    // An empty query matches nothing rather than everything, and a limit of zero gives no hits.
    EXPECT_EQ(hits("", 500), Hits{});
    EXPECT_EQ(hits("a", 0), Hits{});
    // Docs and b.txt contain no a, so the first two matches in stored order are a10.txt and
    // a2.txt. The limit then ends the search before Zeta and alpha.
    EXPECT_EQ(hits("A", 2), (Hits{{{"Docs", "a10.txt"}, 0}, {{"Docs", "a2.txt"}, 0}}));
    // A folder whose name matches comes before what it holds, and is told as a folder.
    EXPECT_EQ(hits("alph", 500), (Hits{{{"Docs", "alpha"}, 0, true}}));
    EXPECT_EQ(
        hits("e", 3),
        (Hits{{{"Docs", "Zeta"}, 0, true}, {{"Docs", "alpha", "Résumé.pdf"}, 7}, {{"pipe"}, 3}}));
}

TEST_F(SnapshotBrowsingTest, ListsEveryFileWithItsContentUpToTheLimit) {
    const auto full = SnapshotBrowsing::listing(table.fetch(), root, 100);
    EXPECT_TRUE(full.complete);
    // Four files under Docs, counting the one in alpha, plus link and pipe. Folders are not
    // entries of their own.
    EXPECT_EQ(full.files.size(), 6u);
    // Each value is the file's content identifiers in hexadecimal, in order and joined by commas;
    // an item without content has an empty string.
    EXPECT_EQ(full.files.at("Docs/b.txt"), filledID<BlobID>(20).hex() + "," +
                                               filledID<BlobID>(21).hex() + "," +
                                               filledID<BlobID>(22).hex());
    EXPECT_EQ(full.files.at("link"), "");
    EXPECT_EQ(full.files.at("Docs/alpha/Résumé.pdf"), "");
    EXPECT_FALSE(full.files.contains("Docs/Zeta"));

    // Three files come before the empty folder Zeta in walking order.
    const auto four = SnapshotBrowsing::listing(table.fetch(), docs, 3);
    EXPECT_EQ(four.files.size(), 3u);
    EXPECT_FALSE(four.complete);
    const auto flat = table.tree(30, {file("x", {}), file("y", {}), file("z", {})});
    // Reaching the limit does not by itself make a listing incomplete: here nothing is left after
    // the third file.
    EXPECT_TRUE(SnapshotBrowsing::listing(table.fetch(), flat, 3).complete);
    const auto withFolderAfter =
        table.tree(31, {file("x", {}), file("y", {}), file("z", {}), folder("e", docs)});
    // The limit is reached with a folder still to visit, so the listing cannot claim to be
    // complete.
    EXPECT_FALSE(SnapshotBrowsing::listing(table.fetch(), withFolderAfter, 3).complete);
    const auto two = SnapshotBrowsing::listing(table.fetch(), flat, 2);
    EXPECT_EQ(two.files.size(), 2u);
    EXPECT_FALSE(two.complete);
}

TEST_F(SnapshotBrowsingTest, ReadsTheStartOfAFileFetchingOnlyWhatItNeeds) {
    auto read = [&](std::vector<std::string> path, std::uint64_t limit) {
        // Starts the count afresh, so that fetches tells the cost of the latest read alone.
        table.fetches = 0;
        return SnapshotBrowsing::read(table.fetch(), root, path, limit);
    };
    EXPECT_EQ(read({"Docs", "b.txt"}, 0), Bytes{});
    EXPECT_EQ(table.fetches, 2);  // the two trees, no content
    EXPECT_EQ(read({"Docs", "b.txt"}, 8), bytesOf("hello wo"));
    // Two trees and two blobs: the 6 bytes of the first and 2 of the second make up the 8, and the
    // third blob is not fetched.
    EXPECT_EQ(table.fetches, 4);
    EXPECT_EQ(read({"Docs", "b.txt"}, 1000), bytesOf("hello world!"));
    // Only a path to a file yields bytes. The link is not followed, and a missing or empty path is
    // no error.
    EXPECT_EQ(read({"Docs"}, 10), Bytes{});
    EXPECT_EQ(read({"link"}, 10), Bytes{});
    EXPECT_EQ(read({"Docs", "missing"}, 10), Bytes{});
    EXPECT_EQ(read({}, 10), Bytes{});
}

TEST_F(SnapshotBrowsingTest, AMissingTreeIsThrown) {
    // Nothing was stored under 99, so the fetch throws. The listing has to pass that on instead of
    // returning a result that lacks the folder.
    const auto broken = table.tree(40, {folder("gone", filledID<BlobID>(99))});
    EXPECT_ANY_THROW(SnapshotBrowsing::listing(table.fetch(), broken, 10));
}

}  // namespace
}  // namespace tandrel::snapshotBrowsingTests
