/*
 * Checks how files likely to change during a backup are recognised by extension, and how the
 * sentence about files that kept changing is put together. The first test asks for the kind of
 * single paths; the second passes whole lists and compares the finished text. Both set the en_US
 * locale before comparing words.
 */
#include "core/policy/OpenFileHandling.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::openFileHandlingTests {
namespace {

using Paths = std::vector<std::string>;

TEST(OpenFileHandling, KnowsKindsByExtensionInAnyCase) {
    text::ScopedLocale english{"en_US"};
    // Pins the number of kinds, so adding or removing one must be matched here.
    EXPECT_EQ(OpenFileHandling::livelyKinds().size(), 11u);
    struct Case {
        const char* path;
        std::optional<std::string> kind;
    };
    // Only what follows the last dot of the last path component counts: "ann.db/notes" has its dot
    // in a folder, and "db" has none. A slash at the end is passed over, because a Photos library
    // is a folder. The byte \xE9 is not valid UTF-8 on its own and must not hinder the match.
    const Case cases[] = {
        {"/Users/ann/Library/Mail.PST", "a mail archive"},
        {"/srv/vm/disk.qcow2", "a virtual machine disk"},
        {"/Users/ann/Pictures/Photos Library.photoslibrary/", "a Photos library"},
        {"/home/ann/app.sqlite3", "a database"},
        {"/home/ann/archive.tar.gz", std::nullopt},
        {"/home/ann/db", std::nullopt},
        {"/home/ann.db/notes", std::nullopt},
        {"/home/ann/notes.", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"/home/ann/caf\xE9.DB", "a database"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenFileHandling::describe(c.path), c.kind) << c.path;
}

TEST(OpenFileHandling, SentenceCountsEveryPathAndNamesTheKinds) {
    text::ScopedLocale english{"en_US"};
    const std::string partWay =
        " kept changing while being read, so what was stored is a moment part way through. ";
    const std::string advice =
        "Closing whatever is using them and backing up again captures them cleanly. Everything "
        "else in this backup is unaffected.";
    struct Case {
        Paths paths;
        std::string sentence;
    };
    // The count covers all paths, but each kind is named once: two databases and a text file give
    // "3 files" and "a database". Kinds are listed alphabetically, not in the order of the paths.
    // If no kind is known, the middle sentence is left out.
    const Case cases[] = {
        {{"/a/notes.txt"}, "1 file" + partWay + advice},
        {{"/a/x.sqlite", "/a/y.db", "/a/z.txt"},
         "3 files" + partWay + "Among them a database. " + advice},
        {{"/a/x.DMG", "/a/y.olm"},
         "2 files" + partWay + "Among them a disk image and a mail archive. " + advice},
        {{"/a/x.vmdk", "/a/y.photoslibrary"},
         "2 files" + partWay + "Among them a Photos library and a virtual machine disk. " + advice},
        {{"/a/1.utm", "/a/2.pst", "/a/3.dmg", "/a/4.db"},
         "4 files" + partWay +
             "Among them a database, a disk image, a mail archive and a virtual machine. " +
             advice},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenFileHandling::sentence(c.paths), c.sentence);
    // An empty list gives no sentence at all, not one about 0 files.
    EXPECT_EQ(OpenFileHandling::sentence(Paths{}), std::nullopt);
    // The same path 1500 times still counts as 1,500 files, so repeated paths are not merged.
    const Paths many(1500, "/a/b");
    EXPECT_EQ(OpenFileHandling::sentence(many), "1,500 files" + partWay + advice);
}

}  // namespace
}  // namespace tandrel::openFileHandlingTests
