#include "platform/text/TextLocale.hpp"
#include "storage/StorageText.hpp"

#include <gtest/gtest.h>

namespace tandrel::storageTextTests {
namespace {

TEST(StorageText, FindsTheModuleTableAndFallsBackToEnglish) {
    EXPECT_TRUE(StorageText::resources().isModuleBundle);
    EXPECT_EQ(StorageText::resources().folder.filename(), StorageText::bundleName);
    const text::ScopedLocale german("de_DE");
    EXPECT_EQ(StorageText::localized("That folder is not there."), "That folder is not there.");
    EXPECT_EQ(StorageText::localized("%@ is connected as %@ now.", {"Backup", "/media/a/Backup"}),
              "Backup is connected as /media/a/Backup now.");
    EXPECT_EQ(StorageText::localized("the keyring refused to store it (%lld%@)", {-25299, ""}),
              "the keyring refused to store it (-25299)");
}

}  // namespace
}  // namespace tandrel::storageTextTests
