/*
 * Checks how a user's folders are found from a user-dirs.dirs file, with English names under the
 * home folder as the default. The home folder and the file are passed in, so the result does not
 * depend on the account running the test.
 */
#include "platform/files/UserFolders.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tandrel::userFoldersTests {
namespace {

using UserFolders::Kind;

TEST(UserFolders, EntriesOfTheUserDirsFileAndEnglishDefaults) {
    const TemporaryFolder folder;
    const std::string file = folder / "user-dirs.dirs";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before path() reads it.
    std::ofstream(file) << "# written by xdg-user-dirs-update\n"
                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                           "XDG_PICTURES_DIR=\"/srv/photos/\"\n"
                           "XDG_MUSIC_DIR=\"$HOME/\"\n"
                           "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
                           "XDG_VIDEOS_DIR=\"$HOME/Meine \\\"Filme\\\"\"\n"
                           "XDG_DOWNLOAD_DIR=relative/ignored\n"
                           "  XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    // $HOME becomes the home folder passed in, a trailing slash is dropped, escaped quotes lose
    // their backslash, and leading blanks before an entry do no harm.
    const struct {
        Kind kind;
        std::optional<std::string> expected;
    } cases[] = {
        {Kind::documents, "/home/ann/Dokumente"},
        {Kind::pictures, "/srv/photos"},
        {Kind::music, std::nullopt},                  // set to the home folder: turned off
        {Kind::videos, "/home/ann/Meine \"Filme\""},  // the last entry wins
        {Kind::downloads, "/home/ann/Downloads"},     // unusable entry: the default
        {Kind::desktop, "/home/ann/Schreibtisch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserFolders::path(c.kind, "/home/ann", file), c.expected)
            << UserFolders::englishName(c.kind);

    // Without the file every folder is its English default.
    const std::string missing = folder / "none";
    // The slash ending the home folder must not be doubled in the result.
    EXPECT_EQ(UserFolders::path(Kind::videos, "/home/ann/", missing), "/home/ann/Videos");
    EXPECT_EQ(UserFolders::userDirsFile("/nobody/home"), "/nobody/home/.config/user-dirs.dirs");
}

}  // namespace
}  // namespace tandrel::userFoldersTests
