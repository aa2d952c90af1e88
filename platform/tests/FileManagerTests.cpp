/*
 * Checks the standard FileManager against real files, folders and links that each test builds in a
 * temporary folder. The existence test wants links followed to their target, while the listing
 * test wants a link reported as itself. In both, nullopt means failure, which keeps a missing path
 * apart from a plain file (false) and an unreadable folder apart from an empty one (an empty
 * list).
 */
#include "platform/files/FileManager.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace tandrel::fileManagerTests {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Entry = FileManager::Entry;

TEST(FileManager, ExistenceFollowsLinksAndTellsFolders) {
    const TemporaryFolder folder;
    fs::create_directory(folder / "Library");
    std::ofstream(folder / "notes.txt") << "x";
    fs::create_directory_symlink(folder / "Library", folder / "to-folder");
    // The target "gone" is never created, so the link is there but following it leads nowhere.
    fs::create_symlink(folder / "gone", folder / "dangling");
    const FileManager& files = FileManager::standard();

    EXPECT_EQ(files.existsAndIsFolder(folder / "Library"), true);
    EXPECT_EQ(files.existsAndIsFolder(folder / "notes.txt"), false);
    EXPECT_EQ(files.existsAndIsFolder(folder / "to-folder"), true);
    EXPECT_EQ(files.existsAndIsFolder(folder / "dangling"), std::nullopt);
    EXPECT_EQ(files.existsAndIsFolder(folder / "missing"), std::nullopt);
    EXPECT_EQ(files.existsAndIsFolder(""), std::nullopt);
    // The s suffix keeps the text after the NUL. Cut at the NUL, the path would name the temporary
    // folder itself and the answer would be true.
    EXPECT_EQ(files.existsAndIsFolder(folder.path() + "\0/Library"s), std::nullopt);
    EXPECT_TRUE(files.fileExists(folder / "notes.txt"));
    EXPECT_FALSE(files.fileExists(folder / "missing"));
}

TEST(FileManager, ListsEveryEntryWithoutFollowingLinks) {
    const TemporaryFolder folder;
    fs::create_directory(folder / "Preferences");
    std::ofstream(folder / ".hidden") << "x";
    fs::create_directory_symlink(folder / "Preferences", folder / "link");
    // Linux names are bytes and need not be UTF-8.
    std::ofstream(folder / "caf\xE9") << "x";
    const FileManager& files = FileManager::standard();

    auto listed = files.contentsOfFolder(folder.path());
    ASSERT_TRUE(listed);
    // Folders list their entries in no set order. Sorted by first byte, '.' is 0x2E, 'P' 0x50, 'c'
    // 0x63 and 'l' 0x6C, which is the order expected below.
    std::sort(listed->begin(), listed->end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const std::vector<Entry> expected{
        {".hidden", false}, {"Preferences", true}, {"caf\xE9", false}, {"link", false}};
    EXPECT_EQ(*listed, expected);

    fs::create_directory(folder / "empty");
    EXPECT_EQ(files.contentsOfFolder(folder / "empty"), std::vector<Entry>{});
    EXPECT_EQ(files.contentsOfFolder(folder / ".hidden"), std::nullopt);
    EXPECT_EQ(files.contentsOfFolder(folder / "missing"), std::nullopt);
    // Root can read a folder whatever its mode, so the refusal only shows for other users.
    if (::geteuid() != 0) {
        fs::create_directory(folder / "shut");
        ::chmod((folder / "shut").c_str(), 0);
        EXPECT_EQ(files.contentsOfFolder(folder / "shut"), std::nullopt);
    }
}

}  // namespace
}  // namespace tandrel::fileManagerTests
