/*
 * Checks how plain records put themselves into words: a snapshot row into its notes and its
 * change, an open target into its summary, and a phase into whether work is going on. No model,
 * clock or settings take part; each test builds a value, calls one of its methods and compares the
 * result. The snapshot tests start from one shared row and change only the fields they are about.
 */
#include "app/model/central/ModelRecords.hpp"

#include "core/wording/Phrasing.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::modelRecordsTests {
namespace {

using model::SnapshotRow;

// Builds a row in which only the flags and the new bytes vary. Tests that need unreadable items or
// a comparison with the parent set those fields afterwards. The ID is random, so no test can rely
// on it.
SnapshotRow row(std::vector<std::string> flags, std::uint64_t bytesNew = 0) {
    return {SnapshotID(UUID::random()), Date(0), 10, 100, bytesNew, {"/home/ann"},
            std::move(flags),           0,       {}};
}

// Repeated flags are not merged: "partial" given twice yields two notes. The unknown flag stands
// second in the input but its note comes last, so the known ones lead whatever the stored order.
TEST(ModelRecords, SnapshotNotesKnownAndUnknownFlags) {
    const SnapshotRow snapshot = row({"partial", "shinyNewFlag", "partial"});
    EXPECT_EQ(snapshot.known(),
              (std::vector<SnapshotFlag>{SnapshotFlag::partial, SnapshotFlag::partial}));
    EXPECT_EQ(snapshot.unknown(), std::vector<std::string>{"shinyNewFlag"});
    const auto notes = snapshot.notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], SnapshotFlags::sentence(SnapshotFlag::partial));
    EXPECT_EQ(notes[2], "This backup has a note this version does not understand (shinyNewFlag)");
    EXPECT_TRUE(row({}).notes().empty());

    // Items that could not be read are said for what they are, after the flags, with
    // the names found; "read in full" is not said beside them.
    struct Case {
        // The count is the truth and the names are only examples. There may be none, or fewer than
        // the count: 3 items with 2 names end in "and more".
        std::uint64_t count;
        std::vector<std::string> names;
        std::string note;
    };
    for (const Case& c :
         {Case{1, {}, "1 item could not be read, so it is not in this backup"},
          Case{1,
               {"Pictures/locked"},
               "1 item could not be read, so it is not in this backup: “Pictures/locked”"},
          Case{3,
               {"a", "b"},
               "3 items could not be read, so they are not in this backup: “a”, “b”, and more"}}) {
        // Two flags go in but only the sentence for "partial" comes out. With a count above zero,
        // "reconciled" adds no note.
        SnapshotRow unreadable = row({"reconciled", "partial"});
        unreadable.unreadable = c.count;
        unreadable.unreadableNames = c.names;
        EXPECT_EQ(unreadable.notes(), (std::vector<std::string>{
                                          SnapshotFlags::sentence(SnapshotFlag::partial), c.note}));
    }
}

// What a version holds that its parent did not, whether its bytes were new or stored
// before (by a stopped run, or another computer).
TEST(ModelRecords, SnapshotChange) {
    const text::ScopedLocale locale("en_US");
    struct Case {
        std::uint64_t bytesNew;
        std::optional<bool> sameAsParent;
        std::string change;
    };
    // New bytes decide first: 1500 gives the size, whatever is known about the parent. With 0
    // bytes, only an explicit false reports changes; an unknown comparison reads as "no changes",
    // the same as true.
    for (const Case& c : {Case{0, std::nullopt, "no changes"}, Case{0, true, "no changes"},
                          Case{0, false, "changes, nothing new to store"},
                          Case{1500, false, Phrasing::bytes(1500) + " new"},
                          Case{1500, std::nullopt, Phrasing::bytes(1500) + " new"}}) {
        SnapshotRow snapshot = row({}, c.bytesNew);
        snapshot.sameAsParent = c.sameAsParent;
        EXPECT_EQ(snapshot.change(), c.change) << c.bytesNew;
    }
}

TEST(ModelRecords, OpenTargetsAndPhases) {
    EXPECT_EQ(model::OpenTarget::folder().summary(), std::nullopt);
    const S3Destination::Configuration bucket{"https://s3.example.org", "photos-bucket",
                                              "eu-west-1", "mac", true};
    // The summary joins bucket and prefix and names the host without its scheme. Neither the
    // region nor the credentials appear in it.
    EXPECT_EQ(model::OpenTarget::objectStore({bucket, {"AKID", "secret", std::nullopt}}).summary(),
              "photos-bucket/mac at s3.example.org");
    const WebDAVDestination::Configuration server{"https://dav.example.org/backups"};
    // The path loses its leading slash and takes the place that bucket and prefix have above. The
    // user name and password stay out.
    EXPECT_EQ(model::OpenTarget::webdav({server, "ann", "pw"}).summary(),
              "backups at dav.example.org");
    EXPECT_EQ(model::OpenTarget::webdav({server, "", ""}).kind(), model::OpenTarget::Kind::webdav);

    // Backing up, verifying and restoring count as work. An open backup and a failure do not, so a
    // failed run does not leave the model looking busy.
    EXPECT_TRUE(model::Phase::backingUp({}).isWorking());
    EXPECT_TRUE(model::Phase::verifying().isWorking());
    EXPECT_TRUE(model::Phase::restoring().isWorking());
    EXPECT_FALSE(model::Phase::open().isWorking());
    EXPECT_FALSE(model::Phase::failed("x").isWorking());
    EXPECT_EQ(model::Phase::failed("It failed.").failure(), "It failed.");
}

}  // namespace
}  // namespace tandrel::modelRecordsTests
