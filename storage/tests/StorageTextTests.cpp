/*
 * Checks that the English text table loads with at least one entry, then that texts looked up
 * under a German locale come back in English with their arguments filled in.
 */
#include "platform/text/TextLocale.hpp"
#include "storage/StorageText.hpp"

#include <gtest/gtest.h>

namespace tandrel::storageTextTests {
namespace {

TEST(StorageText, FindsTheModuleTableAndFallsBackToEnglish) {
    // The build's copy of the module's English table, which lists its keys.
    ASSERT_TRUE(tandrelResources().isFound);
    EXPECT_GT(TextTable::load(tandrelResources(), StorageText::textsName, "en_US").size(), 0u);
    const text::ScopedLocale german("de_DE");
    EXPECT_EQ(StorageText::localized("That folder is not there."), "That folder is not there.");
    // Arguments fill the placeholders in order: the first takes Backup, the second the path.
    EXPECT_EQ(StorageText::localized("%@ is connected as %@ now.", {"Backup", "/media/a/Backup"}),
              "Backup is connected as /media/a/Backup now.");
    EXPECT_EQ(StorageText::localized("the keyring refused to store it (%lld%@)", {-25299, ""}),
              "the keyring refused to store it (-25299)");
}

}  // namespace
}  // namespace tandrel::storageTextTests
