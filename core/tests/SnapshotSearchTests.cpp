#include <gtest/gtest.h>

#include "SnapshotTestSupport.hpp"
#include "core/model/DeletedFileSearch.hpp"
#include "core/model/HistorySearch.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::snapshotSearchTests {
namespace {

using DeletedFileSearch::Finding;
using DeletedFileSearch::Match;
using testing::snapshotID;

class SnapshotSearchTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
};

TEST_F(SnapshotSearchTest, ReadsNewestFirstAndSaysHowFarItGot) {
    EXPECT_EQ(HistorySearch::order(std::vector<int>{1, 2, 3}), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(HistorySearch::order(std::vector<int>{}), std::vector<int>{});
    EXPECT_EQ(HistorySearch::progress(2, 10), "Read 2 of 10 backups");
    EXPECT_EQ(HistorySearch::progress(1500, 2000), "Read 1500 of 2000 backups");
    EXPECT_TRUE(HistorySearch::mayReportNothingFound(3, 3));
    EXPECT_FALSE(HistorySearch::mayReportNothingFound(2, 3));
    EXPECT_FALSE(HistorySearch::mayReportNothingFound(0, 0));
}

TEST_F(SnapshotSearchTest, MatchesNamesIgnoringCaseAndAccents) {
    struct Case {
        const char* name;
        const char* query;
        bool expected;
    };
    const Case cases[] = {
        {"Résumé.txt", "resume", true},
        {"Résumé.txt", "SUM", true},
        {"Résumé.txt", "", false},
        {"resume.txt", "RÉSUMÉ", true},
        {"ÉTÉ", "ete", true},
        {"Notes old.txt", "s o", true},
        {"Notes.txt", "notes  ", false},
        {"Straße", "STRASSE", true},
        {"a\xff"
         "b",
         "b", true},
        {"report.pdf", "reports", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeletedFileSearch::matches(c.name, c.query), c.expected)
            << c.name << " / " << c.query;
}

TEST_F(SnapshotSearchTest, CollatesFindingsOldestFirst) {
    const auto s1 = snapshotID(1), s2 = snapshotID(2), s3 = snapshotID(3);
    EXPECT_TRUE(DeletedFileSearch::collate({}).empty());

    const std::vector<Finding> findings{
        {s1, {{{"Docs", "plan.txt"}, 10}, {{"kept.txt"}, 1}}},
        {s2, {{{"Docs", "plan.txt"}, 12}, {{"kept.txt"}, 2}}},
        {s3, {{{"kept.txt"}, 3}}},
    };
    const auto matches = DeletedFileSearch::collate(findings);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0], (Match{{"Docs", "plan.txt"}, 12, {s1, s2}, true}));
    EXPECT_EQ(matches[0].lastSeenIn(), s2);
    EXPECT_EQ(matches[0].id(), "Docs/plan.txt");
    EXPECT_EQ(matches[0].name(), "plan.txt");
    EXPECT_EQ(matches[1], (Match{{"kept.txt"}, 3, {s1, s2, s3}, false}));

    const auto newestOnly = DeletedFileSearch::collate(std::vector<Finding>{{s3, {{{"a"}, 5}}}});
    ASSERT_EQ(newestOnly.size(), 1u);
    EXPECT_FALSE(newestOnly[0].isGone);
    EXPECT_EQ(newestOnly[0].presentIn, std::vector<SnapshotID>{s3});
    EXPECT_EQ((Match{}).lastSeenIn(), std::nullopt);
    EXPECT_EQ((Match{}).name(), "");
}

TEST_F(SnapshotSearchTest, SortsGoneFirstThenByNameAndKeysByWholePath) {
    const auto s1 = snapshotID(1), s2 = snapshotID(2);
    const std::vector<Finding> findings{
        {s1,
         {{{"b", "notes.txt"}, 1},
          {{"x", "file10"}, 1},
          {{"zeta"}, 1},
          {{"x", "File2"}, 1},
          {{"a", "notes.txt"}, 1},
          {{"twice"}, 1},
          {{"twice"}, 4}}},
        {s2, {{{"alpha"}, 1}, {{"b", "notes.txt"}, 1}, {{"a", "notes.txt"}, 1}}},
    };
    const auto matches = DeletedFileSearch::collate(findings);
    std::vector<std::string> ids;
    for (const auto& match : matches)
        ids.push_back(match.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"x/File2", "x/file10", "twice", "zeta", "alpha",
                                             "b/notes.txt", "a/notes.txt"}));
    // A path reported twice by one snapshot is listed twice, with the later size.
    EXPECT_EQ(matches[2].presentIn, (std::vector<SnapshotID>{s1, s1}));
    EXPECT_EQ(matches[2].size, 4u);
}

}  // namespace
}  // namespace tandrel::snapshotSearchTests
