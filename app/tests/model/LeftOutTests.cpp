// The exclusion choices: what each edit keeps, what it refuses, and what survives a
// restart through the settings.

#include "app/model/central/SubObjects.hpp"
#include "core/model/SettingsJSON.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

namespace tandrel::testing::leftOutTests {
namespace {

using model::LeftOut;

// Adding strips a single trailing slash before the set sees the path. "/home/ann/Movies/" and
// "/home/ann/Movies" therefore become one entry, while "/home/ann/Old//" keeps one of its two
// slashes.
TEST(LeftOut, FoldersLoseOneTrailingSlashAndStayOnce) {
    InMemoryUserDefaults defaults;
    LeftOut leftOut(defaults, "tandrel.leftOut");
    leftOut.addFolder("/home/ann/Movies/");
    leftOut.addFolder("/home/ann/Movies");
    leftOut.addFolder("/home/ann/Old//");
    EXPECT_EQ(leftOut.chosen.folders,
              (std::set<std::string>{"/home/ann/Movies", "/home/ann/Old/"}));
    // Removal takes the text as it is given. The form with the slash matches no stored entry and
    // changes nothing, so a caller has to pass the folder exactly as the set holds it.
    leftOut.removeFolder("/home/ann/Movies/");
    EXPECT_EQ(leftOut.chosen.folders.count("/home/ann/Movies"), 1u);
    leftOut.removeFolder("/home/ann/Movies");
    EXPECT_EQ(leftOut.chosen.folders.count("/home/ann/Movies"), 0u);
}

TEST(LeftOut, PatternsAreTrimmedCheckedAndKeptInOrder) {
    InMemoryUserDefaults defaults;
    LeftOut leftOut(defaults, "tandrel.leftOut");
    int told = 0;
    // Connected before the first edit, so that a refused pattern that still announced a change
    // would be counted.
    QObject::connect(&leftOut, &LeftOut::chosenChanged, [&] { ++told; });
    for (const char* refused : {"", "  \t", "*", "*.*", " * ", "a/b"}) {
        leftOut.addPattern(refused);
        EXPECT_TRUE(leftOut.chosen.patterns.empty()) << refused;
    }
    EXPECT_EQ(told, 0);
    // A refusal does not write the settings either: the key has no value until the first accepted
    // pattern.
    EXPECT_FALSE(defaults.value("tandrel.leftOut"));
    leftOut.addPattern(" *.mov\t");
    // Case counts, so "*.MOV" is a second pattern beside "*.mov". Adding "*.mov" again leaves two
    // entries, not three, with "*.MOV" in front.
    leftOut.addPattern("*.MOV");
    leftOut.addPattern("*.mov");
    EXPECT_EQ(leftOut.chosen.patterns, (std::vector<std::string>{"*.MOV", "*.mov"}));
    leftOut.removePattern("*.MOV");
    EXPECT_EQ(leftOut.chosen.patterns, (std::vector<std::string>{"*.mov"}));
}

TEST(LeftOut, TheSizeLimitAndEveryEditSurviveARestart) {
    InMemoryUserDefaults defaults;
    {
        LeftOut leftOut(defaults, "tandrel.leftOut");
        // Zero, a negative number and no number all come out as no limit. The pair {1, 1} has to
        // stay last: the edits share one object, and the limit of 1 is what the reload below
        // expects to find.
        for (const auto& [given, kept] :
             std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>{
                 {0, std::nullopt}, {-5, std::nullopt}, {std::nullopt, std::nullopt}, {1, 1}}) {
            leftOut.setLargerThan(given);
            EXPECT_EQ(leftOut.chosen.largerThan, kept);
        }
        leftOut.addFolder("/home/ann/Cache");
        leftOut.addPattern("*.iso");
    }
    // A second object over the same defaults and key plays the restart. The first one is already
    // destroyed, so whatever load() finds came through the settings.
    LeftOut again(defaults, "tandrel.leftOut");
    again.load();
    EXPECT_EQ(again.chosen.largerThan, std::optional<std::int64_t>(1));
    EXPECT_EQ(again.chosen.folders, (std::set<std::string>{"/home/ann/Cache"}));
    EXPECT_EQ(again.chosen.patterns, (std::vector<std::string>{"*.iso"}));

    // A record without patterns is ignored whole; one without a limit has none.
    defaults.set("broken", JSON::parse(R"({"folders":["/a"]})"));
    LeftOut broken(defaults, "broken");
    broken.load();
    EXPECT_TRUE(broken.chosen.isEmpty());
    defaults.set("nolimit", JSON::parse(R"({"folders":[],"patterns":["*.a"]})"));
    LeftOut noLimit(defaults, "nolimit");
    noLimit.load();
    EXPECT_EQ(noLimit.chosen.patterns, (std::vector<std::string>{"*.a"}));
    EXPECT_FALSE(noLimit.chosen.largerThan);
}

// The comparison is on text alone, and none of these paths needs to exist. One source that
// contains the path is enough, and an empty list of sources contains nothing.
TEST(LeftOut, InsideMeansStrictlyBelowASourceAsPlainText) {
    struct Case {
        const char* path;
        std::vector<std::string> sources;
        bool inside;
    };
    // A source matches with or without its trailing slash, but only at a slash:
    // "/home/ann/DocumentsOld" begins with "/home/ann/Documents" and is still outside.
    // "/home/ann/Documents" is not inside itself, yet it becomes inside once "/home" is also a
    // source. The root source holds "/etc" and also "/" itself.
    const Case cases[] = {
        {"/home/ann/Documents/Old", {"/home/ann/Documents/"}, true},
        {"/home/ann/Documents", {"/home/ann/Documents"}, false},
        {"/home/ann/DocumentsOld", {"/home/ann/Documents"}, false},
        {"/home/ann/Documents", {"/home/ann/Documents", "/home"}, true},
        {"/etc", {"/"}, true},
        {"/", {"/"}, true},
        {"/x", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeftOut::isInside(c.path, c.sources), c.inside) << c.path;
}

}  // namespace
}  // namespace tandrel::testing::leftOutTests
