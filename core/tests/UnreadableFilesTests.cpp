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

}  // namespace
}  // namespace tandrel::unreadableFilesTests
