/*
 * Pins how a drive with Apple backups is told from its top-level names, and the texts that compare
 * the two products. Recognition works on plain strings, so no drive is needed; the texts are read
 * under a fixed English locale.
 */
#include "core/wording/AppleBackupComparison.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::appleBackupComparisonTests {
namespace {

// One matching name among the entries is enough, and an empty list matches nothing. Case counts:
// "backups.backupdb" fails, as does a sparse bundle with a lowercase "backup". The extension has
// to end the name, so "Music.backupbundle.zip" fails, and a sparse bundle also needs "Backup" in
// its name.
TEST(ImportFromAppleBackupDrive, RecognisesADriveByTheNamesAtItsTop) {
    struct Case {
        std::vector<std::string> entries;
        bool looksLike;
    };
    const Case cases[] = {
        {{"Documents", "Backups.backupdb", ".Trashes"}, true},
        {{"backups.backupdb"}, false},
        {{"Backups.backupdb/"}, false},
        {{"x.backupbundle"}, true},
        {{".backupbundle"}, true},
        {{"Ann's MacBook Backup.sparsebundle"}, true},
        {{"Backups.sparsebundle"}, true},
        {{"Ann's MacBook.sparsebundle"}, false},
        {{"Ann's MacBook backup.sparsebundle"}, false},
        {{"Backup.sparsebundle.old"}, false},
        {{"Photos", "Backup", "Music.backupbundle.zip"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // Joins the entries in brackets so that a failure shows which case broke.
        std::string shown;
        for (const auto& entry : c.entries)
            shown += "[" + entry + "]";
        EXPECT_EQ(ImportFromAppleBackupDrive::looksLikeAppleBackupDrive(c.entries), c.looksLike)
            << shown;
    }
}

TEST(AppleBackupComparison, SevenRowsWithTheTwoItWinsLast) {
    const text::ScopedLocale locale("en_US");
    const auto& rows = AppleBackupComparison::rows();
    // Stops the test on a wrong count, since front() and back() below need a row to exist.
    ASSERT_EQ(rows.size(), 7u);
    // Indexes 5 and 6 are the last two of the seven rows.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].appleBackupWins, i >= 5) << rows[i].question;
    EXPECT_EQ(rows.front(), (AppleBackupComparison::Row{
                                "Space needed", "About what your files take, less what repeats",
                                "Refuses a disk it thinks is too small, judged by whole "
                                "disk size, not by what is on it",
                                false}));
    EXPECT_EQ(rows.back().question, "Local snapshots");
    EXPECT_EQ(rows.back().appleBackup,
              "Keeps hourly snapshots on the computer itself, useful before a backup runs");
    EXPECT_EQ(AppleBackupComparison::preamble(),
              "Written by the people who make Tandrel, so read it accordingly. Time Machine is "
              "genuinely better at some of this and those rows say so.");
    // Only the opening is compared, so the advice after it can be reworded without touching this
    // test.
    EXPECT_TRUE(ImportFromAppleBackupDrive::doNotUseAsDestination().starts_with(
        "Do not point Tandrel at this drive as a backup location while Time Machine is using "
        "it."));
}

}  // namespace
}  // namespace tandrel::appleBackupComparisonTests
