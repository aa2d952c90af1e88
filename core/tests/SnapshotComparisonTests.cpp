#include <gtest/gtest.h>

#include "core/model/SnapshotComparison.hpp"
#include "platform/text/TextLocale.hpp"

#include <string>

namespace tandrel::snapshotComparisonTests {
namespace {

using SnapshotComparison::Change;
using Kind = Change::Kind;

class SnapshotComparisonTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
};

std::vector<std::string> ids(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const auto& change : changes)
        out.push_back(change.id());
    return out;
}

TEST_F(SnapshotComparisonTest, IdenticalListingsChangeNothing) {
    const SnapshotComparison::Listing listing{{"a/b.txt", "f1"}, {"c", "f2"}};
    const auto changes = SnapshotComparison::changes(listing, listing, {});
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(SnapshotComparison::summary(changes), "Nothing changed between these two backups.");
}

TEST_F(SnapshotComparisonTest, FindsEachKindWithSizesAndShowsRemovalsFirst) {
    const SnapshotComparison::Listing from{
        {"gone1.txt", "x"}, {"dir/gone2.txt", "y"}, {"same.txt", "s"}, {"edited.txt", "old"}};
    const SnapshotComparison::Listing to{{"same.txt", "s"}, {"edited.txt", "new"}, {"n1", "1"},
                                         {"n2", "2"},       {"n3", "3"},           {"n4", "4"},
                                         {"dir/n5", "5"}};
    const SnapshotComparison::Sizes sizes{{"dir/gone2.txt", 20}, {"edited.txt", 7}, {"n3", 3}};
    const auto changes = SnapshotComparison::changes(from, to, sizes);
    ASSERT_EQ(changes.size(), 8u);
    EXPECT_EQ(changes[0], (Change{{"gone1.txt"}, Kind::removed, 0}));
    EXPECT_EQ(changes[1], (Change{{"dir", "gone2.txt"}, Kind::removed, 20}));
    EXPECT_EQ(changes[2], (Change{{"edited.txt"}, Kind::modified, 7}));
    EXPECT_EQ(ids(changes), (std::vector<std::string>{"gone1.txtremoved", "dir/gone2.txtremoved",
                                                      "edited.txtmodified", "n1added", "n2added",
                                                      "n3added", "n4added", "dir/n5added"}));
    EXPECT_EQ(changes[5].size, 3u);
    EXPECT_EQ(SnapshotComparison::summary(changes),
              "2 files removed, 1 file changed and 5 files added.");
}

TEST_F(SnapshotComparisonTest, SummaryWordsOnlyTheKindsPresent) {
    auto many = [](std::size_t n, Kind kind) {
        return std::vector<Change>(n, Change{{"f"}, kind, 0});
    };
    EXPECT_EQ(SnapshotComparison::summary(many(1, Kind::added)), "1 file added.");
    EXPECT_EQ(SnapshotComparison::summary(many(1234, Kind::added)), "1,234 files added.");
    auto mixed = many(3, Kind::removed);
    const auto added = many(4, Kind::added);
    mixed.insert(mixed.end(), added.begin(), added.end());
    EXPECT_EQ(SnapshotComparison::summary(mixed), "3 files removed and 4 files added.");
    EXPECT_EQ(SnapshotComparison::summary(many(2, Kind::modified)), "2 files changed.");
}

TEST_F(SnapshotComparisonTest, SplitsPathsAndMatchesThemAsWholeTexts) {
    const auto changes =
        SnapshotComparison::changes({{"a/b", "1"}}, {{"/a//b/", "1"}, {"/", "2"}}, {});
    ASSERT_EQ(changes.size(), 3u);
    // The same file written two ways is one removal and one addition.
    EXPECT_EQ(changes[0], (Change{{"a", "b"}, Kind::removed, 0}));
    EXPECT_EQ(changes[1].path, std::vector<std::string>{});
    EXPECT_EQ(changes[1].name(), "");
    EXPECT_EQ(changes[1].id(), "added");
    EXPECT_EQ(changes[2], (Change{{"a", "b"}, Kind::added, 0}));
}

TEST_F(SnapshotComparisonTest, OrdersNamesAsAFileBrowserDoesIgnoringFolders) {
    const SnapshotComparison::Listing to{{"z/file10.txt", "1"}, {"a/File2.txt", "1"},
                                         {"m/b.txt", "1"},      {"b/résumé", "1"},
                                         {"y/resume", "1"},     {"x/Alpha", "1"}};
    const auto changes = SnapshotComparison::changes({}, to, {});
    std::vector<std::string> names;
    for (const auto& change : changes)
        names.push_back(change.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "b.txt", "File2.txt", "file10.txt",
                                               "resume", "résumé"}));
}

}  // namespace
}  // namespace tandrel::snapshotComparisonTests
