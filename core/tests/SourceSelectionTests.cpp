#include "core/model/SourceSelection.hpp"
#include "core/util/JSONCoding.hpp"

#include "core/tests/ScopedHome.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tandrel::sourceSelectionTests {
namespace {

using Refusal = SourceSelection::Refusal;

std::vector<std::string> labels(const SourceSelection& selection) {
    std::vector<std::string> result;
    for (const auto& source : selection.sources)
        result.push_back(source.label);
    return result;
}

TEST(SourceSelection, RefusesFoldersThatOverlapASource) {
    const testing::ScopedHome home("/home/ann");
    SourceSelection selection;
    EXPECT_EQ(selection.add("/home/ann/Documents"), std::nullopt);
    EXPECT_EQ(selection.add("~/Documents/"), Refusal::alreadyChosen("Documents"));
    EXPECT_EQ(selection.add("/home/ann/./Music/../Documents"), Refusal::alreadyChosen("Documents"));
    EXPECT_EQ(selection.add("/home/ann/Documents/Taxes"), Refusal::insideAnother("Documents"));
    EXPECT_EQ(selection.add("~"), Refusal::containsAnother("Documents"));
    EXPECT_EQ(selection.add("/"), Refusal::containsAnother("Documents"));
    EXPECT_EQ(selection.add("/home/ann/Documents2"),
              std::nullopt);  // a sibling merely sharing the beginning
    EXPECT_EQ(selection.add("/home/ann/documents"), std::nullopt);  // case counts
    EXPECT_EQ(selection.sources.size(), 3u);
    EXPECT_EQ(selection.sources[0].path, "/home/ann/Documents");

    // Inside one source and holding another: inside wins.
    SourceSelection nested;
    nested.add("/a");
    nested.add("/b/c/d");
    nested.sources.push_back({"/a/x/y", "y"});  // as a damaged settings record might hold
    EXPECT_EQ(nested.add("/a/x"), Refusal::insideAnother("a"));
}

TEST(SourceSelection, LabelsStayUnique) {
    SourceSelection selection;
    selection.add("/home/ann/Notes");
    selection.add("/home/ann/Work/Notes");
    selection.add("/srv/Work/Notes");
    selection.add("/x/Notes");
    EXPECT_EQ(labels(selection),
              (std::vector<std::string>{"Notes", "Work Notes", "Notes 2", "x Notes"}));
    selection.add("/y/x/Notes");
    selection.add("/Notes");  // no parent to borrow
    EXPECT_EQ(labels(selection).back(), "Notes 4");
    EXPECT_EQ(labels(selection)[4], "Notes 3");

    selection.remove("/home/ann/Notes");
    selection.remove("/not/listed");
    selection.remove("/x/Notes/");  // compared exactly, not standardized
    EXPECT_EQ(labels(selection),
              (std::vector<std::string>{"Work Notes", "Notes 2", "x Notes", "Notes 3", "Notes 4"}));
    selection.add("/home/ann/Notes");
    EXPECT_EQ(labels(selection).back(), "Notes");

    // A name given for the folder is used while it is free.
    SourceSelection named;
    named.add("/home/ann/.local/share", "App data");
    named.add("/srv/data", "App data");
    EXPECT_EQ(labels(named), (std::vector<std::string>{"App data", "data"}));

    SourceSelection whole;
    EXPECT_EQ(whole.add("/"), std::nullopt);
    EXPECT_EQ(whole.sources[0].label, "Backup");
    EXPECT_EQ(whole.sources[0].path, "/");
    EXPECT_EQ(whole.add("/home"), Refusal::insideAnother("Backup"));
}

TEST(SourceSelection, RefusalSentences) {
    EXPECT_EQ(Refusal::alreadyChosen("Documents").sentence(),
              "That folder is already being protected, as Documents.");
    EXPECT_EQ(Refusal::insideAnother("Documents").sentence(),
              "That folder is already inside Documents, which is being protected, so its contents "
              "are already in your "
              "backup.");
    EXPECT_EQ(Refusal::containsAnother("Photos").sentence(),
              "That folder contains Photos, which is already being protected. Remove Photos first, "
              "or choose a "
              "folder that does not contain it.");
}

TEST(SourceSelection, JSONForm) {
    SourceSelection selection;
    selection.add("/home/ann/Photos");
    selection.add("/srv/b\xFF");
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    const SourceSelection one{{selection.sources[0]}};
    EXPECT_EQ(encoder.encode(one), R"({"sources":[{"label":"Photos","path":"/home/ann/Photos"}]})");
    EXPECT_EQ(decoder.decode<SourceSelection>(encoder.encode(one)), one);
    EXPECT_THROW(decoder.decode<SourceSelection>("{}"), DecodingError);
    EXPECT_THROW(decoder.decode<SourceSelection>(R"({"sources":[{"path":"/a"}]})"), DecodingError);
    const std::unordered_set<SourceSelection::Source> set(selection.sources.begin(),
                                                          selection.sources.end());
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tandrel::sourceSelectionTests
