#include "core/model/SnapshotMount.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tandrel::snapshotMountTests {
namespace {

using Command = std::vector<std::string>;
const std::string root(SnapshotMount::mountRoot);
const std::string folder = root + "/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
const std::string name = "com.apple.TimeMachine.2024-05-01-123456.local";

TEST(SnapshotMount, ConstantsAreTheSharedPaths) {
    EXPECT_EQ(SnapshotMount::volume, "/System/Volumes/Data");
    EXPECT_EQ(SnapshotMount::mountRoot, "/Library/Application Support/Tandrel Helper/Snapshots");
}

TEST(SnapshotMount, SnapshotNamesMatchTheWholeSystemForm) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {name, true},
        {"com.apple.TimeMachine.0000-00-00-000000.local", true},
        {name + " ", false},
        {" " + name, false},
        {name + "\n", false},
        {"COM.apple.TimeMachine.2024-05-01-123456.local", false},
        {"com.apple.timemachine.2024-05-01-123456.local", false},
        {"com.apple.TimeMachine.2024-05-01-123456", false},
        {"com.apple.TimeMachine.2024-05-01-123456.localx", false},
        {"com.apple.TimeMachine.2024-05-01-12345.local", false},
        {"com.apple.TimeMachine.2024-05-01-1234567.local", false},
        {"com.apple.TimeMachine.2024/05-01-123456.local", false},
        {"com.apple.TimeMachine.2024-05-01-12345/.local", false},
        {"com.apple.TimeMachine.2024-05-01-12345..local", false},
        {"com.apple.TimeMachine.2024-05-01-12345a.local", false},
        // Arabic-Indic and fullwidth digits are digits to Unicode, not to this rule.
        {"com.apple.TimeMachine.2024-05-01-12345\xD9\xA6.local", false},
        {"com.apple.TimeMachine.\xEF\xBC\x92\x30\x32\x34-05-01-123456.local", false},
        {std::string("com.apple.TimeMachine.2024-05-01-123456\0.local", 46), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotMount::isSnapshotName(c.text), c.accepted) << c.text;
}

TEST(SnapshotMount, SnapshotNameComesFromTheFirstCompleteToolLine) {
    const struct {
        std::string output;
        std::optional<std::string> name;
    } cases[] = {
        {"NOTE: something first\nCreated local snapshot with date: 2024-05-01-123456\nmore\n",
         name},
        {"Created local snapshot with date: 2024-05-01-123456", name},
        {"Created local snapshot with date: 2024-05-01-123456\n"
         "Created local snapshot with date: 2025-01-02-030405\n",
         name},
        {"xCreated local snapshot with date: 2024-05-01-123456.local", name},
        {"", std::nullopt},
        {"Failed to create local snapshot: operation not permitted\n", std::nullopt},
        {"Created local snapshot with date: 2024-05-01-12345\n", std::nullopt},
        {"Created local snapshot with date: 2024-05-01-1234567\n", std::nullopt},
        {"Created local snapshot with date: 2024-05-01-12345\xD9\xA6\n", std::nullopt},
        {"Created local snapshot with date:  2024-05-01-123456\n", std::nullopt},
        {"created local snapshot with date: 2024-05-01-123456\n", std::nullopt},
        // A malformed line does not hide a good one after it.
        {"Created local snapshot with date: 2024-05-01-1234567\n"
         "Created local snapshot with date: 2024-05-01-123456\n",
         name},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotMount::snapshotName(c.output), c.name) << c.output;
}

TEST(SnapshotMount, MountFoldersAreOneUpperCaseUUIDUnderTheRoot) {
    for (int i = 0; i < 20; ++i) {
        const std::string made = SnapshotMount::mountFolder(UUID::random());
        EXPECT_TRUE(SnapshotMount::isMountFolder(made)) << made;
        EXPECT_EQ(made.size(), root.size() + 37);
    }
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {folder, true},
        {root, false},
        {root + "/", false},
        {root + "/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", false},
        {folder + "/", false},
        {folder + "/etc", false},
        {folder + "/..", false},
        {root + "/../0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", false},
        {root + "//0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", false},
        {root + "x/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", false},
        {"/tmp/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", false},
        {"/System/Volumes/Data", false},
        {"/etc", false},
        {root + "/0F1E2D3C4B5A-4978-8695-A4B3C2D1E0F9-", false},
        {root + "/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FG", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotMount::isMountFolder(c.path), c.accepted) << c.path;
}

TEST(SnapshotMount, CommandsAreBuiltOnlyForValidNamesAndFolders) {
    EXPECT_EQ(SnapshotMount::mountCommand(name, folder),
              (Command{"/sbin/mount_apfs", "-o", "rdonly,nobrowse", "-s", name,
                       "/System/Volumes/Data", folder}));
    EXPECT_EQ(SnapshotMount::unmountCommand(folder), (Command{"/sbin/umount", folder}));

    EXPECT_EQ(SnapshotMount::mountCommand(name, "/tmp/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"),
              std::nullopt);
    EXPECT_EQ(SnapshotMount::mountCommand(name + "x", folder), std::nullopt);
    EXPECT_EQ(SnapshotMount::mountCommand("../" + name, folder), std::nullopt);
    EXPECT_EQ(SnapshotMount::unmountCommand("/System/Volumes/Data"), std::nullopt);
    EXPECT_EQ(SnapshotMount::unmountCommand(root), std::nullopt);
    EXPECT_EQ(SnapshotMount::unmountCommand(folder + "/"), std::nullopt);
}

}  // namespace
}  // namespace tandrel::snapshotMountTests
