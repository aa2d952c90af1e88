#include "core/model/SnapshotMount.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel::snapshotMountTests {
namespace {

const std::string root(SnapshotMount::mountRoot);
const std::string id = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
const std::string folder = root + "/1000/" + id;
const std::string name = "tandrel-2024-05-01-123456";

TEST(SnapshotMount, SnapshotNamesMatchTheWholeForm) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {name, true},
        {"tandrel-0000-01-01-000000", true},
        {"tandrel-2024-02-29-235959", true},
        // Impossible dates and times.
        {"tandrel-0000-00-00-000000", false},
        {"tandrel-2026-13-01-000000", false},
        {"tandrel-2026-00-10-000000", false},
        {"tandrel-2026-04-31-000000", false},
        {"tandrel-2025-02-29-000000", false},
        {"tandrel-2026-01-01-240000", false},
        {"tandrel-2026-01-01-236000", false},
        {"tandrel-2026-01-01-235960", false},
        {name + " ", false},
        {" " + name, false},
        {name + "\n", false},
        {"Tandrel-2024-05-01-123456", false},
        {"tandrel-2024-05-01-12345", false},
        {"tandrel-2024-05-01-1234567", false},
        {"tandrel-2024/05-01-123456", false},
        {"tandrel-2024-05-01-12345/", false},
        {"../tandrel-2024-05-01-123456", false},
        {"tandrel-2024-05-01-12345a", false},
        // Arabic-Indic digits are digits to Unicode, not to this rule.
        {"tandrel-2024-05-01-12345\xD9\xA6", false},
        {std::string("tandrel-2024-05-01-12345\0", 25), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotMount::isSnapshotName(c.text), c.accepted) << c.text;
}

TEST(SnapshotMount, SnapshotNamesTellTheMomentInUTC) {
    EXPECT_EQ(SnapshotMount::snapshotName(Date::fromUnixTime(1714566896.9)), name);
    EXPECT_EQ(SnapshotMount::snapshotName(Date::fromUnixTime(0)), "tandrel-1970-01-01-000000");
    EXPECT_TRUE(SnapshotMount::isSnapshotName(SnapshotMount::snapshotName(Date::fromUnixTime(-1))));
}

TEST(SnapshotMount, MountFoldersAreAUserAndOneUpperCaseUUIDUnderTheRoot) {
    for (int i = 0; i < 20; ++i) {
        const UUID made = UUID::random();
        const std::string path = SnapshotMount::mountFolder(1000, made);
        EXPECT_EQ(SnapshotMount::mountFolderOf(path),
                  (SnapshotMount::MountFolder{1000, made.uuidString()}))
            << path;
    }
    EXPECT_EQ(SnapshotMount::mountFolderOf(folder), (SnapshotMount::MountFolder{1000, id}));
    EXPECT_EQ(SnapshotMount::mountFolderOf(root + "/0/" + id), (SnapshotMount::MountFolder{0, id}));
    EXPECT_EQ(SnapshotMount::mountFolderOf("/elsewhere/7/" + id, "/elsewhere"),
              (SnapshotMount::MountFolder{7, id}));
    const std::string refused[] = {
        root,
        root + "/",
        root + "/1000",
        root + "/1000/",
        root + "/" + id,
        root + "/1000/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
        folder + "/",
        folder + "/etc",
        root + "/01000/" + id,
        root + "/+1000/" + id,
        root + "/-1/" + id,
        root + "/4294967295/" + id,
        root + "/1000//" + id,
        root + "/../1000/" + id,
        root + "x/1000/" + id,
        "/tmp/1000/" + id,
        root + "/1000/0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FG",
        "",
    };
    for (const auto& path : refused)
        EXPECT_EQ(SnapshotMount::mountFolderOf(path), std::nullopt) << path;
}

}  // namespace
}  // namespace tandrel::snapshotMountTests
