#include "storage/StorageText.hpp"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(StorageText, FillsPlaceholdersInOrder) {
    EXPECT_EQ(
        StorageText::substituting("%@ is connected as %@ now.", {"Backup", "/media/a/Backup"}),
        "Backup is connected as /media/a/Backup now.");
    EXPECT_EQ(StorageText::substituting("refused (%lld%@)", {"-25299", ""}), "refused (-25299)");
    EXPECT_EQ(StorageText::substituting("100% sure: %@", {"yes"}), "100% sure: yes");
    EXPECT_EQ(StorageText::substituting("%@ and %@", {"one"}), "one and ");
}

TEST(StorageText, EnglishIsTheFallback) {
    EXPECT_EQ(StorageText::localized("That folder is not there."), "That folder is not there.");
}

}  // namespace
}  // namespace tandrel
