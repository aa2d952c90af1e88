/*
 * Checks how TreeBuilder turns a walk over files and directories into nested stored trees. Walk
 * drives the builder against an in-memory repository: each new path first closes the frames it has
 * left, then adds a file or opens a directory. finish returns the root's ID, and the tests decode
 * the stored trees from there, following childTree downwards.
 */
#include "engine/TreeBuilder.hpp"
#include "engine/tests/InMemoryRepository.hpp"

#include <gtest/gtest.h>

namespace tandrel::treeBuilderTests {
namespace {

using testing::InMemoryRepository;

TreeObject::Entry entry(const std::string& name,
                        TreeObject::EntryType type = TreeObject::EntryType::file) {
    TreeObject::Entry e;
    e.name.assign(name.begin(), name.end());
    e.entryType = type;
    e.mode = 0644;
    return e;
}

TreeObject::Entry directory(const std::string& name) {
    return entry(name, TreeObject::EntryType::directory);
}

std::vector<TreeObject::Entry> tree(InMemoryRepository& repository, const BlobID& id) {
    return TreeObject::decode(repository.blob(id));
}

std::vector<std::string> names(const std::vector<TreeObject::Entry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries)
        result.emplace_back(e.name.begin(), e.name.end());
    return result;
}

// Feeds items in walk order the way a backup run does: close frames, then add or open.
struct Walk {
    TreeBuilder builder;
    InMemoryRepository repository;
    // Closing comes first because the entry goes into the innermost open frame: without it, "f"
    // after "D1/x" would land inside D1.
    void file(TreeBuilder::Path path) {
        builder.closeFramesAbove(path, repository);
        builder.addFile(entry(path.back()));
    }
    void dir(TreeBuilder::Path path) {
        builder.closeFramesAbove(path, repository);
        // Copied out before the move below, after which the path may no longer hold its last
        // component.
        const std::string name = path.back();
        builder.openFrame(std::move(path), directory(name));
    }
};

TEST(TreeBuilder, KeepsTheWalkOrderAndNestsDirectories) {
    // The names are deliberately out of alphabetical order: sorted, A would come before D1. The
    // step from A/B/C/deep to z leaves three directories in a single call, each of which must end
    // up in its parent's tree.
    Walk walk;
    walk.dir({"D1"});
    walk.file({"D1", "x"});
    walk.file({"f"});
    walk.dir({"A"});
    walk.dir({"A", "B"});
    walk.dir({"A", "B", "C"});
    walk.file({"A", "B", "C", "deep"});
    walk.file({"z"});
    const BlobID root = walk.builder.finish(walk.repository);

    const auto top = tree(walk.repository, root);
    EXPECT_EQ(names(top), (std::vector<std::string>{"D1", "f", "A", "z"}));
    const auto a = tree(walk.repository, *top[2].childTree);
    EXPECT_EQ(names(a), std::vector<std::string>{"B"});
    const auto b = tree(walk.repository, *a[0].childTree);
    EXPECT_EQ(names(b), std::vector<std::string>{"C"});
    EXPECT_EQ(names(tree(walk.repository, *b[0].childTree)), std::vector<std::string>{"deep"});
    EXPECT_EQ(names(tree(walk.repository, *top[0].childTree)), std::vector<std::string>{"x"});
    EXPECT_EQ(top[2].mode, 0644u);  // the directory keeps what it was opened with
}

TEST(TreeBuilder, EmptyDirectoriesShareOneStoredTree) {
    Walk walk;
    walk.dir({"empty1"});
    walk.dir({"empty2"});
    // empty2 is still open here, so finish has to close it; empty1 was closed when empty2 came.
    const BlobID root = walk.builder.finish(walk.repository);
    const auto top = tree(walk.repository, root);
    ASSERT_EQ(top.size(), 2u);
    // The first check matters, since two missing IDs would compare equal as well.
    EXPECT_TRUE(top[0].childTree && top[0].childTree == top[1].childTree);
    EXPECT_TRUE(tree(walk.repository, *top[0].childTree).empty());
    EXPECT_EQ(walk.repository.blobs.at(*top[0].childTree).first, BlobType::tree);
}

TEST(TreeBuilder, ClosingNeverTakesTheRootFrame) {
    Walk walk;
    walk.builder.openFrame({"label"}, directory("label"));
    walk.file({"label", "a"});
    // "other" lies outside "label", so that frame closes and the root alone remains, which depth
    // counts as 1.
    walk.builder.closeFramesAbove({"other"}, walk.repository);
    EXPECT_EQ(walk.builder.depth(), 1u);
    EXPECT_TRUE(walk.builder.innermostPath().empty());
    walk.builder.closeFramesAbove({}, walk.repository);
    EXPECT_EQ(walk.builder.depth(), 1u);
}

TEST(TreeBuilder, AnUnreadablePlaceholderCarriesOnlyItsName) {
    Walk walk;
    walk.builder.addUnreadable("broken");
    const auto top = tree(walk.repository, walk.builder.finish(walk.repository));
    ASSERT_EQ(top.size(), 1u);
    // Built by hand because entry() would set a mode, and the comparison covers the whole entry:
    // fields not set here must keep their defaults.
    TreeObject::Entry expected;
    expected.name = {'b', 'r', 'o', 'k', 'e', 'n'};
    expected.entryType = TreeObject::EntryType::file;
    expected.status = TreeObject::Status::unreadable;
    EXPECT_EQ(top[0], expected);
}

}  // namespace
}  // namespace tandrel::treeBuilderTests
