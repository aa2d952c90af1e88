/*
 * Checks path handling as pure text: tables pair a spelling with the result expected from tilde
 * expansion, standardizing, and the splitting off of a last component or extension. The home
 * folder is replaced for the length of a test, so results with a tilde do not depend on who runs
 * it. The paths named need not exist on disk.
 */
#include "core/util/PathText.hpp"

#include "core/tests/ScopedHome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tandrel::pathTextTests {
namespace {

TEST(PathText, StandardizesTheUsualSpellingsOfAFolder) {
    const testing::ScopedHome home("/home/ann");
    // In an absolute path ".." removes the name before it and stops at the root: three steps up
    // from /home/ann/Documents leave "/", giving /usr/local. A relative path keeps its "..", so
    // "a/../b/./c/" loses just the dot and the closing slash. A tilde counts only at the start, an
    // unknown user's stays as written, and bytes that are not UTF-8 pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/ann/Documents", "/home/ann/Documents"},
        {"/home/ann/Documents/", "/home/ann/Documents"},
        {"//home//ann///Documents//", "/home/ann/Documents"},
        {"/home/./ann/Documents/.", "/home/ann/Documents"},
        {"/home/ann/Music/../Documents", "/home/ann/Documents"},
        {"/home/ann/Documents/../../../usr/local", "/usr/local"},
        {"/..", "/"},
        {"/../etc", "/etc"},
        {"/", "/"},
        {"~", "/home/ann"},
        {"~/", "/home/ann"},
        {"~/Documents/", "/home/ann/Documents"},
        {"~/../bob", "/home/bob"},
        {"~no-such-user-here/x", "~no-such-user-here/x"},
        {"/a/~/b", "/a/~/b"},
        {"a/../b/./c/", "a/../b/c"},
        {"./a", "a"},
        {"", ""},
        {"/caf\xC3\xA9/bad\xFF/", "/caf\xC3\xA9/bad\xFF"},
    };
    for (const auto& [path, standard] : cases)
        EXPECT_EQ(PathText::standardizing(path), standard) << path;
}

TEST(PathText, ExpandsAnotherUsersHomeFolder) {
    // Every system has a superuser entry; its home is wherever the database says.
    const std::string expanded = PathText::expandingTilde("~root/x");
    // The superuser's home differs between systems, so the test checks that the tilde is gone and
    // the rest kept, not the whole path.
    EXPECT_NE(expanded.front(), '~');
    EXPECT_TRUE(expanded.ends_with("/x"));
    // With "/" as home, plain joining would give "//Documents"; the result must have a single
    // slash.
    const testing::ScopedHome slashHome("/");
    EXPECT_EQ(PathText::standardizing("~/Documents"), "/Documents");
}

TEST(PathText, LastComponentAndExtension) {
    // A closing slash does not hide the name before it, and a path made of slashes alone is its
    // own last component.
    const std::vector<std::pair<std::string, std::string>> components = {
        {"/a/b", "b"},
        {"/a/b/", "b"},
        {"b", "b"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
        {"/System/Volumes/Data", "Data"}};
    for (const auto& [path, last] : components)
        EXPECT_EQ(PathText::lastPathComponent(path), last) << path;
    // The extension is what follows the last dot of the last component, so the dot in
    // "/dir.d/file" does not count. A leading dot does count: ".bashrc" gives "bashrc".
    const std::vector<std::pair<std::string, std::string>> extensions = {{"photo.JPG", "JPG"},
                                                                         {"backup.tar.gz", "gz"},
                                                                         {"README", ""},
                                                                         {"/dir.d/file", ""},
                                                                         {"/a/notes.txt/", "txt"},
                                                                         {"file.", ""},
                                                                         {".bashrc", "bashrc"},
                                                                         {"/", ""},
                                                                         {"", ""}};
    for (const auto& [path, extension] : extensions)
        EXPECT_EQ(PathText::pathExtension(path), extension) << path;
}

}  // namespace
}  // namespace tandrel::pathTextTests
