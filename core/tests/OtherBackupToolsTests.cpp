/*
 * Gives lists of entry names to foundIn and compares its answer with the backup tool they point
 * to, or nullopt when they point to none. One telling name is enough for some tools, while others
 * need several entries together. A tool name of the kind foundIn returns is then passed to advice,
 * which builds the warning around it.
 */
#include "core/wording/OtherBackupTools.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::otherBackupToolsTests {
namespace {

// What a Linux user may already keep on a disk, told from the names at a folder's top.
TEST(OtherBackupTools, ToldFromTheNamesAtAFoldersTop) {
    using Names = std::vector<std::string>;
    // The names config and data are shared by two layouts, so they decide nothing alone: without
    // locks and snapshots the restic set gives nullopt, and so does index.1 without Borg's other
    // files.
    const struct {
        Names entries;
        std::optional<std::string> tool;
    } cases[] = {
        {{"timeshift", "Photos"}, "Timeshift"},
        {{"timeshift-btrfs"}, "Timeshift"},
        {{"backintime"}, "Back In Time"},
        {{"duplicity-full.20261201T101010Z.manifest.gpg",
          "duplicity-full.20261201T101010Z.vol1.difftar.gpg"},
         "D\u00e9j\u00e0 Dup"},
        {{"README", "config", "data", "hints.42", "index.42", "integrity.42", "nonce"}, "Borg"},
        {{"config", "data", "index", "keys", "locks", "snapshots"}, "restic"},
        // Not enough of a layout, another case, or somebody's own folders.
        {{"config", "data"}, std::nullopt},
        {{"config", "data", "index.1"}, std::nullopt},
        {{"config", "data", "index", "keys"}, std::nullopt},
        {{"Timeshift"}, std::nullopt},
        {{"duplicity-notes.txt"}, std::nullopt},
        {{"Backups.backupdb", "My Backup.sparsebundle"}, std::nullopt},
        {{}, std::nullopt},
    };
    // front() needs at least one entry, so the empty list gets a label of its own.
    for (const auto& c : cases) {
        EXPECT_EQ(OtherBackupTools::foundIn(c.entries), c.tool)
            << (c.entries.empty() ? "(nothing)" : c.entries.front());
    }
}

TEST(OtherBackupTools, AdviceNamesTheTool) {
    // The expected text is English, so the locale is fixed whatever the machine uses.
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(OtherBackupTools::advice("Timeshift"),
              "This disk already holds backups made with Timeshift. Keep Tandrel's backup in a "
              "folder of its own beside them, never inside theirs, and remember that one failing "
              "disk would take both: keep a copy somewhere else too.");
}

}  // namespace
}  // namespace tandrel::otherBackupToolsTests
