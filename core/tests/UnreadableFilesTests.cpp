#include "core/policy/UnreadableFiles.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tandrel::unreadableFilesTests {
namespace {

using Item = UnreadableFiles::Item;
using Cause = UnreadableFiles::Cause;

// The sentence names the first few with the reason in words and counts the rest, so a
// whole computer's thousands of root-only files still make one sentence.
TEST(UnreadableFiles, SentenceNamesTheFirstFewAndCountsTheRest) {
    text::ScopedLocale english{"en_US"};
    const Item locked{"/home/ann/sub/locked.txt", UnreadableFiles::causeOf(EACCES), {}};
    const Item failing{"/home/ann/disk.img", UnreadableFiles::causeOf(EIO), {}};
    const Item loop{"/home/ann/loop", Cause::folderCycle, {}};
    const Item odd{"/home/ann/odd", UnreadableFiles::causeOf(ENXIO), "No such device or address"};
    const Item lockedFolder{"/home/ann/Pictures/Locked", Cause::noPermission, {}, true};
    struct Case {
        std::vector<Item> first;
        std::uint64_t count;
        std::optional<std::string> sentence;
    };
    const Case cases[] = {
        {{}, 0, std::nullopt},
        {{locked},
         1,
         "1 file could not be read and is not in this backup: /home/ann/sub/locked.txt (you do "
         "not have permission to read it). The next backup tries it again."},
        {{failing, loop, odd},
         3,
         "3 files could not be read and are not in this backup: /home/ann/disk.img (the disk "
         "reported an error while it was being read), /home/ann/loop (it is a folder that "
         "contains itself) and /home/ann/odd (the system said: No such device or address). The "
         "next backup tries them again."},
        {{locked, locked, locked, locked, locked, locked}, 2345, std::nullopt},
        // Where some are not named, their kind is not known: items.
        {{},
         2,
         "2 items could not be read and are not in this backup. The next backup tries "
         "them again."},
        // A folder is counted as a folder, beside the files.
        {{lockedFolder},
         1,
         "1 folder could not be read and is not in this backup: /home/ann/Pictures/Locked (you "
         "do not have permission to read it). The next backup tries it again."},
        {{lockedFolder, lockedFolder},
         2,
         "2 folders could not be read and are not in this backup: /home/ann/Pictures/Locked (you "
         "do not have permission to read it) and /home/ann/Pictures/Locked (you do not have "
         "permission to read it). The next backup tries them again."},
        {{locked, lockedFolder},
         2,
         "1 file and 1 folder could not be read and are not in this backup: "
         "/home/ann/sub/locked.txt (you do not have permission to read it) and "
         "/home/ann/Pictures/Locked (you do not have permission to read it). The next backup "
         "tries them again."},
    };
    for (const Case& c : cases) {
        const auto sentence = UnreadableFiles::sentence(c.first, c.count);
        if (c.count == 2345) {
            // Five named, then the rest counted, in one sentence.
            ASSERT_TRUE(sentence);
            EXPECT_TRUE(sentence->starts_with("2,345 items could not be read"));
            EXPECT_TRUE(sentence->ends_with(
                "(you do not have permission to read it) and 2,340 more. The next backup tries "
                "them again."))
                << *sentence;
            continue;
        }
        EXPECT_EQ(sentence, c.sentence);
    }
    // A name that is not UTF-8 is shown, not thrown over.
    const Item bytes{"/home/ann/caf\xE9", Cause::noPermission, {}};
    EXPECT_NE(UnreadableFiles::sentence({&bytes, 1}, 1)->find("/home/ann/caf\xEF\xBF\xBD"),
              std::string::npos);
}

// What a backup left out for lying past a restore's limits was read: its sentence says
// only that it is not in the backup, with the true reason and what brings it back, and
// promises a next try only for what could not be read.
TEST(UnreadableFiles, WhatLiesBeyondARestoreIsNotSaidToBeUnreadable) {
    text::ScopedLocale english{"en_US"};
    const Item deep{"/home/bob/chain/d/d", Cause::nestedTooDeep, {}};
    const Item longPath{"/home/bob/names/n", Cause::pathTooLong, {}};
    const Item locked{"/home/ann/locked.txt", Cause::noPermission, {}};
    const std::string advice =
        " A restore puts back no more than 512 folders deep and 4,096 bytes of path, so move "
        "what lies deeper to a folder nearer the top to back it up.";
    struct Case {
        std::vector<Item> first;
        std::uint64_t count;
        std::string sentence;
    };
    const Case cases[] = {
        {{deep},
         1,
         "1 item is not in this backup: /home/bob/chain/d/d (it lies more than 512 folders deep, "
         "deeper than a restore puts back)." +
             advice},
        {{longPath, locked},
         2,
         "2 items are not in this backup: /home/bob/names/n (its path is longer than 4,096 bytes, "
         "longer than a restore puts back) and /home/ann/locked.txt (you do not have permission "
         "to read it)." +
             advice + " The next backup tries again whatever could not be read."},
        {{deep},
         3,
         "3 items are not in this backup: /home/bob/chain/d/d (it lies more than 512 folders "
         "deep, deeper than a restore puts back) and 2 more." +
             advice + " The next backup tries again whatever could not be read."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnreadableFiles::sentence(c.first, c.count), c.sentence);
    // A path thousands of bytes long is shown by its first folders and its own name.
    std::string chain = "/home/bob/chain";
    for (int level = 0; level < 600; ++level)
        chain += "/d";
    const Item deepest{chain + "/last.txt", Cause::nestedTooDeep, {}};
    EXPECT_EQ(UnreadableFiles::sentence({&deepest, 1}, 1),
              "1 item is not in this backup: /home/bob/chain/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
              "d/d/d/d/d/d/d/d/d/d/d/d/d/\u2026/last.txt (it lies more than 512 folders deep, "
              "deeper than a restore puts back)." +
                  advice);
    for (const Cause cause : {Cause::nestedTooDeep, Cause::pathTooLong})
        EXPECT_EQ(UnreadableFiles::causeFromRawValue(UnreadableFiles::rawValue(cause)), cause);
}

// A file moved or removed while the backup ran was not there to be read: its sentence
// says it is not in this backup and that the next backup takes it where it is then,
// never that it could not be read or kept changing. A build that does not know the
// cause reads it as another.
TEST(UnreadableFiles, WhatMovedWhileTheBackupRanIsNamedForIt) {
    text::ScopedLocale english{"en_US"};
    const Item moved{"/home/ann/Photos/1.jpg", Cause::movedOrRemoved, {}};
    const Item locked{"/home/ann/locked.txt", Cause::noPermission, {}};
    const Item deep{"/home/bob/chain/d/d", Cause::nestedTooDeep, {}};
    const std::string why =
        "it was moved or removed while this backup ran, and the next backup takes it where it "
        "is then";
    struct Case {
        std::vector<Item> first;
        std::uint64_t count;
        std::string sentence;
    };
    const Case cases[] = {
        {{moved}, 1, "1 file is not in this backup: /home/ann/Photos/1.jpg (" + why + ")."},
        {{moved, moved},
         2,
         "2 files are not in this backup: /home/ann/Photos/1.jpg (" + why +
             ") and /home/ann/Photos/1.jpg (" + why + ")."},
        {{moved, locked},
         2,
         "2 files are not in this backup: /home/ann/Photos/1.jpg (" + why +
             ") and /home/ann/locked.txt (you do not have permission to read it). The next "
             "backup tries again whatever could not be read."},
        {{moved},
         4,
         "4 items are not in this backup: /home/ann/Photos/1.jpg (" + why +
             ") and 3 more. The next backup tries again whatever could not be read."},
        {{moved, deep},
         2,
         "2 items are not in this backup: /home/ann/Photos/1.jpg (" + why +
             ") and /home/bob/chain/d/d (it lies more than 512 folders deep, deeper than a "
             "restore puts back). A restore puts back no more than 512 folders deep and 4,096 "
             "bytes of path, so move what lies deeper to a folder nearer the top to back it up."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnreadableFiles::sentence(c.first, c.count), c.sentence);
    EXPECT_EQ(UnreadableFiles::rawValue(Cause::movedOrRemoved), "movedOrRemoved");
    EXPECT_EQ(UnreadableFiles::causeFromRawValue("movedOrRemoved"), Cause::movedOrRemoved);
    EXPECT_EQ(UnreadableFiles::causeFromRawValue("aCauseOfALaterVersion"), Cause::other);
}

// A file kept out because this account's open-files limit was reached is readable: the
// sentence gives the limit's number and how it is raised, which quitting other programs
// would not do. A system-wide want of open files is the system's own.
TEST(UnreadableFiles, WhatMetTheOpenFilesLimitSaysTheLimitAndHowToRaiseIt) {
    text::ScopedLocale english{"en_US"};
    EXPECT_EQ(UnreadableFiles::causeOf(EMFILE), Cause::openFilesLimit);
    EXPECT_EQ(UnreadableFiles::causeOf(ENFILE), Cause::other);
    const auto raise = [](const std::string& atLeast) {
        return " To have those that met this account's open-files limit, raise it to at least " +
               atLeast +
               " files: the command ulimit -n shows it, and a higher nofile line in "
               "/etc/security/limits.conf raises it from the next login.";
    };
    Item limited{"/home/ann/a.txt", Cause::openFilesLimit, {}};
    limited.openFilesLimit = 24;
    Item readBack = limited;  // a backup keeps the cause, not the number
    readBack.openFilesLimit = 0;
    Item plenty = limited;  // past what a login gives, and reached all the same
    plenty.openFilesLimit = 4096;
    const Item locked{"/home/ann/locked.txt", Cause::noPermission, {}};
    const struct {
        std::vector<Item> first;
        std::uint64_t count;
        std::string sentence;
    } cases[] = {
        {{limited, locked},
         4000,
         "4,000 items could not be read and are not in this backup: /home/ann/a.txt (this "
         "account's limit of 24 open files was reached), /home/ann/locked.txt (you do not have "
         "permission to read it) and 3,998 more. The next backup tries them again." +
             raise("1,024")},
        {{readBack},
         1,
         "1 file could not be read and is not in this backup: /home/ann/a.txt (this account's "
         "open-files limit was reached). The next backup tries it again." +
             raise("1,024")},
        {{plenty},
         1,
         "1 file could not be read and is not in this backup: /home/ann/a.txt (this account's "
         "limit of 4,096 open files was reached). The next backup tries it again." +
             raise("8,192")},
        {{locked},
         1,
         "1 file could not be read and is not in this backup: /home/ann/locked.txt (you do not "
         "have permission to read it). The next backup tries it again."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnreadableFiles::sentence(c.first, c.count), c.sentence);
    EXPECT_EQ(UnreadableFiles::causeFromRawValue(UnreadableFiles::rawValue(Cause::openFilesLimit)),
              Cause::openFilesLimit);
}

// A folder that changed while the backup read it may be in the backup in part: its
// sentence says it may not be whole, never that it could not be read, and that the next
// backup takes it whole; beside what could not be read, it promises both a next try.
TEST(UnreadableFiles, WhatChangedWhileReadIsSaidToBeMaybeNotWhole) {
    text::ScopedLocale english{"en_US"};
    const Item photos{"/home/ann/Photos", Cause::changedDuringBackup, {}, true};
    const Item gone{"/home/ann/Photos/2024", Cause::changedDuringBackup, {}};
    const Item locked{"/home/ann/locked.txt", Cause::noPermission, {}};
    struct Case {
        std::vector<Item> first;
        std::uint64_t count;
        std::string sentence;
    };
    const Case cases[] = {
        {{photos},
         1,
         "1 folder may not be whole in this backup: /home/ann/Photos (it changed while this "
         "backup was reading it). The next backup takes it whole."},
        {{photos, photos},
         2,
         "2 folders may not be whole in this backup: /home/ann/Photos (it changed while this "
         "backup was reading it) and /home/ann/Photos (it changed while this backup was reading "
         "it). The next backup takes them whole."},
        {{gone, locked},
         2,
         "2 files may not be whole in this backup: /home/ann/Photos/2024 (it changed while this "
         "backup was reading it) and /home/ann/locked.txt (you do not have permission to read "
         "it). The next backup takes again whatever changed or could not be read."},
        {{photos},
         9,
         "9 items may not be whole in this backup: /home/ann/Photos (it changed while this "
         "backup was reading it) and 8 more. The next backup takes again whatever changed or "
         "could not be read."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnreadableFiles::sentence(c.first, c.count), c.sentence);
    // Kept by its own raw value; a build that does not know it reads it as `other`.
    EXPECT_EQ(UnreadableFiles::rawValue(Cause::changedDuringBackup), "changedDuringBackup");
    EXPECT_EQ(UnreadableFiles::causeFromRawValue("changedDuringBackup"),
              Cause::changedDuringBackup);
}

}  // namespace
}  // namespace tandrel::unreadableFilesTests
