/*
 * Checks the record of drives that take turns and the choice of the one to swap in next. saw adds
 * a drive or updates the one with the same volume UUID, and dueForSwap picks from that list the
 * drive that has been away longest, provided it has been away long enough. The list keeps the
 * order of first sighting, which settles ties, and it is stored as JSON in full.
 */
#include "core/policy/DriveRotation.hpp"
#include "core/util/JSONCoding.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::driveRotationTests {
namespace {

constexpr Date now(800'000'000);
constexpr double day = 86'400;

// Takes fractions too, such as 50.5 days.
Date daysAgo(double days) {
    return now.addingTimeInterval(-days * day);
}

TEST(DriveRotation, TheDriveAwayLongestIsDue) {
    DriveRotation rotation;
    EXPECT_EQ(rotation.dueForSwap(now), std::nullopt);
    // Blue and Red are both past the limit, so the longer absence decides: 60 days beats 50. Green
    // was seen yesterday and is no candidate.
    rotation.saw("Blue", "1111-AAAA", 10, daysAgo(50));
    rotation.saw("Red", "2222-BBBB", 12, daysAgo(60));
    rotation.saw("Green", "3333-CCCC", 14, daysAgo(1));
    EXPECT_EQ(rotation.dueForSwap(now),
              (DriveRotation::Drive{"Red", "2222-BBBB", daysAgo(60), 12}));

    // With equal absences the drive recorded first wins.
    DriveRotation tie;
    tie.saw("First", "1", 1, daysAgo(70));
    tie.saw("Second", "2", 1, daysAgo(70));
    EXPECT_EQ(tie.dueForSwap(now)->name, "First");
}

TEST(DriveRotation, StaleFromExactlyFortyFiveDays) {
    DriveRotation rotation;
    // 45 days are 45 * 86,400 = 3,888,000 seconds. This is one second short of it.
    rotation.saw("Blue", "1111", 3, now.addingTimeInterval(-3'887'999));
    EXPECT_EQ(rotation.dueForSwap(now), std::nullopt);
    // The time given replaces the stored one even though it is a second earlier.
    rotation.saw("Blue", "1111", 3, now.addingTimeInterval(-3'888'000));
    EXPECT_EQ(rotation.dueForSwap(now)->name, "Blue");
    rotation.saw("Blue", "1111", 3,
                 now.addingTimeInterval(day));  // seen in the future: not away at all
    EXPECT_EQ(rotation.dueForSwap(now), std::nullopt);
}

TEST(DriveRotation, SightingsOfAKnownVolumeUpdateItInPlace) {
    DriveRotation rotation;
    rotation.saw("Blue", "1111-aaaa", 10, daysAgo(50));
    rotation.saw("Red", "2222-bbbb", 12, daysAgo(60));
    // The UUID identifies the drive, not its name. Name, count and time are replaced while the
    // position in the list stays the same.
    rotation.saw("Blue Renamed", "1111-aaaa", 11, daysAgo(2));
    // The same UUID in capitals is the same volume.
    rotation.saw("Red", "2222-BBBB", 13, daysAgo(1));
    ASSERT_EQ(rotation.drives.size(), 2u);
    EXPECT_EQ(rotation.drives[0],
              (DriveRotation::Drive{"Blue Renamed", "1111-aaaa", daysAgo(2), 11}));
    // The UUID keeps the spelling from the first sighting, although the last one came in capitals.
    EXPECT_EQ(rotation.drives[1], (DriveRotation::Drive{"Red", "2222-bbbb", daysAgo(1), 13}));
    EXPECT_EQ(rotation.drives[1].id(), "2222-bbbb");
    // One differing digit makes it another volume, even under a known name.
    rotation.saw("Red", "2222-bbbc", 1, now);
    EXPECT_EQ(rotation.drives.size(), 3u);
}

TEST(DriveRotation, Sentence) {
    const text::ScopedLocale locale("en_US");
    const DriveRotation rotation;
    const DriveRotation::Drive drive{"Offsite Blue", "1", daysAgo(50.5), 3};
    // The sentence is built from the drive passed in; the rotation itself is empty here. 50.5 days
    // are cut to 50.
    EXPECT_EQ(rotation.sentence(drive, now),
              "Offsite Blue was last connected 50 days ago. Swapping it in would bring it up to "
              "date and put the "
              "current one somewhere else.");
}

TEST(DriveRotation, SettingsJSON) {
    // In this format dates are plain numbers of seconds since 2001, so Date(12.5) is written as
    // 12.5.
    const JSONEncoder encoder(DateCodingStrategy::secondsSinceReferenceDate, false);
    const JSONDecoder decoder(DateCodingStrategy::secondsSinceReferenceDate);
    DriveRotation rotation;
    EXPECT_EQ(encoder.encode(rotation), R"({"drives":[]})");
    rotation.saw("Blue", "1111", 3, Date(12.5));
    EXPECT_EQ(
        encoder.encode(rotation),
        R"({"drives":[{"lastSeen":12.5,"name":"Blue","snapshotsWhenLastSeen":3,"volumeUUID":"1111"}]})");
    EXPECT_EQ(decoder.decode<DriveRotation>(encoder.encode(rotation)), rotation);
    // In turn: the drives list is missing, the snapshot count is missing, and the date is a string
    // instead of a number. An empty rotation therefore has to write its empty list, as above.
    for (
        const char* bad :
        {R"({})", R"({"drives":[{"name":"Blue","volumeUUID":"1","lastSeen":1}]})",
         R"({"drives":[{"name":"Blue","volumeUUID":"1","lastSeen":"x","snapshotsWhenLastSeen":1}]})"}) {
        EXPECT_THROW(decoder.decode<DriveRotation>(std::string_view(bad)), DecodingError) << bad;
    }
}

}  // namespace
}  // namespace tandrel::driveRotationTests
