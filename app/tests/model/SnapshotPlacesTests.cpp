// What a whole-computer backup's summary says of the places its snapshot did not hold
// whole: the true reason for each, a few named, the rest counted by folder.

#include "app/model/backups/SnapshotPlaces.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel::testing::snapshotPlacesTests {
namespace {

using model::SnapshotPlaces;
using SnapshotHelperProtocol::LeftOutWhy;

TEST(SnapshotPlaces, EachPlaceLeftOutIsToldWithItsTrueReason) {
    const struct {
        const char* what;
        SnapshotPlaces places;
        std::string said;
    } cases[] = {
        {"a helper that gave no reasons: not read, as it always meant",
         {{"/home/nina/VMs"}, {}, 0, {}, {}, 0},
         "These places could not be read and are not in this backup: /home/nina/VMs."},
        {"another account's place past the snapshots, which the person reads every day",
         {{"/home/alice/Divorce papers 2026", "/home/bob/gone"},
          {LeftOutWhy::pastSnapshots, LeftOutWhy::unread},
          0,
          {},
          {},
          0},
         "These places could not be read and are not in this backup: /home/bob/gone. These "
         "places are not in this backup, as they lie past the most snapshots one backup "
         "takes: /home/alice/Divorce papers 2026. Keep fewer subvolumes, or back up such a "
         "folder on its own, to have them."},
        {"a heap past the places, only counted, and some found without a place",
         {{}, {}, 9993, {{"/home/bob/heap", 9990, LeftOutWhy::pastPlaces}}, {"/boot"}, 0},
         "3 places could not be read and are not in this backup. These places are not in "
         "this backup, as they lie past the most places one backup takes: /home/bob/heap: "
         "9,990 more places. Keep fewer subvolumes, or back up such a folder on its own, to "
         "have them. These places were read as they are, not from the snapshot: /boot."},
        {"nothing left out or read as it is", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.places.sentence().value_or(""), c.said) << c.what;
}

// However many places there are, each sentence names a few, in the order the helper
// gave, and counts the rest by the folder they lie in, a few folders at most.
TEST(SnapshotPlaces, TheSummaryStaysReadableAtAnySize) {
    SnapshotPlaces places;
    places.leftOut.push_back("/home/alice/Divorce papers 2026");
    for (int i = 0; i < 4000; ++i)
        places.leftOut.push_back("/home/bob/heap/s" + std::to_string(i));
    for (int i = 0; i < 10; ++i)
        places.leftOut.push_back("/srv/d" + std::to_string(i) + "/v");
    places.leftOutWhy.assign(places.leftOut.size(), LeftOutWhy::pastPlaces);
    places.leftOutWhy.front() = LeftOutWhy::pastSnapshots;
    places.leftOutUnnamed = 6000;
    places.leftOutCounted = {{"/home/bob/heap", 5990, LeftOutWhy::pastPlaces},
                             {"/home/carol", 4, LeftOutWhy::pastPlaces}};
    for (int i = 0; i < 3000; ++i)
        places.readLive.push_back("/home/bob/heap/live" + std::to_string(i));
    places.readLiveUnnamed = 12;
    const std::string said = places.sentence().value_or("");
    EXPECT_LT(said.size(), 2000u) << said;
    EXPECT_THAT(said, ::testing::HasSubstr("past the most snapshots one backup takes: "
                                           "/home/alice/Divorce papers 2026. Keep fewer"));
    EXPECT_THAT(said, ::testing::StartsWith("6 places could not be read"));
    EXPECT_THAT(said, ::testing::HasSubstr(
                          "past the most places one backup takes: /home/bob/heap/s0, "
                          "/home/bob/heap/s1, /home/bob/heap/s2, /home/bob/heap/s3, "
                          "/home/bob/heap/s4, /home/bob/heap/s5, /home/bob/heap/s6, "
                          "/home/bob/heap/s7, /home/bob/heap: 9,982 more places, /home/carol: 4 "
                          "more places, /srv/d0: 1 more place, /srv/d1: 1 more place, and 8 "
                          "more."));
    EXPECT_THAT(said, ::testing::HasSubstr("/home/bob/heap/live7, /home/bob/heap: 2,992 more "
                                           "places, and 12 more."));
}

}  // namespace
}  // namespace tandrel::testing::snapshotPlacesTests
