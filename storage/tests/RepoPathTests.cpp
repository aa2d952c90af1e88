/*
 * Checks that a path made from separate name components is either refused whole or keeps its
 * components unchanged. Both ways of building one, from a full list or by appending a name to an
 * existing path, give an optional that is empty when a component is refused. The remaining tests
 * cover the joined text, the root as the path without components, and equality together with
 * hashing.
 */
#include "storage/RepoPath.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tandrel::repoPathTests {
namespace {

using namespace std::string_literals;
using Components = std::vector<std::string>;

TEST(RepoPath, ValidationTable) {
    struct Case {
        Components components;
        bool valid;
    };
    // No components at all is the root and valid, while one empty component is not. The s suffix
    // keeps the NUL: without it "a\0b" would arrive as plain "a" and pass.
    const Case cases[] = {
        {{}, true},
        {{"packs", "ab", "abcd.pack"}, true},
        {{"..."}, true},
        {{".hidden"}, true},
        {{" "}, true},
        {{"A", "a"}, true},
        {{"Grüße", "日本"}, true},
        {{"a", ""}, false},
        {{""}, false},
        {{"."}, false},
        {{".."}, false},
        {{"a", "..", "b"}, false},
        {{"a/b"}, false},
        {{"/"}, false},
        {{"a\0b"s}, false},
        {{"ok", "\0"s}, false},
    };
    for (const Case& c : cases) {
        const auto path = RepoPath::make(c.components);
        EXPECT_EQ(path.has_value(), c.valid) << ::testing::PrintToString(c.components);
        // A wrong verdict above doesn't end the test, so the path is looked into only when there
        // is one.
        if (path) {
            EXPECT_EQ(path->components(), c.components);
        }
    }
}

TEST(RepoPath, DescriptionJoinsComponents) {
    EXPECT_EQ(RepoPath::make({"packs", "ab", "abcd.pack"})->description(), "packs/ab/abcd.pack");
    EXPECT_EQ(RepoPath().description(), "");
    EXPECT_EQ(RepoPath::make({"config"})->description(), "config");
}

TEST(RepoPath, RootEqualsEveryOtherRoot) {
    EXPECT_EQ(*RepoPath::make({}), RepoPath());
    EXPECT_TRUE(RepoPath().isRoot());
}

TEST(RepoPath, AppendingValidatesAgain) {
    const RepoPath root;
    EXPECT_EQ(root.appending("keys"), RepoPath::make({"keys"}));
    const RepoPath keys = *RepoPath::make({"keys"});
    EXPECT_EQ(keys.appending("a.key"), RepoPath::make({"keys", "a.key"}));
    for (const std::string& bad : {".."s, ""s, "."s, "x/y"s, "x\0"s}) {
        EXPECT_FALSE(keys.appending(bad).has_value()) << bad;
    }
}

TEST(RepoPath, EqualityAndHashingAreExact) {
    const RepoPath upper = *RepoPath::make({"A"});
    const RepoPath lower = *RepoPath::make({"a"});
    EXPECT_NE(upper, lower);
    EXPECT_NE(*RepoPath::make({"a", "b"}), *RepoPath::make({"b", "a"}));
    EXPECT_NE(*RepoPath::make({"a", "b"}), *RepoPath::make({"a"}));
    // Five paths go in, but a/b twice, so four remain, the root among them.
    std::unordered_set<RepoPath> set{upper, lower, *RepoPath::make({"a", "b"}),
                                     *RepoPath::make({"a", "b"}), RepoPath()};
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.contains(*RepoPath::make({"a", "b"})));
}

}  // namespace
}  // namespace tandrel::repoPathTests
