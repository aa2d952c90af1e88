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

// A path `bytes` long or longer: `top`, then folders named `folder` down to `name`.
std::string deepPath(const std::string& top, const std::string& folder, const std::string& name,
                     std::size_t bytes) {
    std::string path = top;
    while (path.size() + name.size() + 1 < bytes)
        path += "/" + folder;
    return path + "/" + name;
}

// However long the places' paths, each sentence holds a few names, each long one shown by
// its first folders and its own name, and counts the rest: a summary a person reads.
TEST(SnapshotPlaces, TheSummaryIsBoundedInBytesHoweverLongThePaths) {
    const std::string longName(250, 'n');
    const struct {
        const char* what;
        std::string name;   // the beginning of each place's own name
        std::size_t named;  // places the first list names
    } cases[] = {
        // Each name shown in about 90 bytes: all eight named.
        {"4,000-byte chains of short names", "", 8},
        // Each name shown in about 340 bytes: as many as the list's bytes hold.
        {"4,000-byte chains ending in 250-byte names", longName, 5},
    };
    // Four sentences, each of its words and a list of at most mostListBytes.
    const std::size_t most = 4 * (SnapshotPlaces::mostListBytes + 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chain = [&](const std::string& top, const std::string& name) {
            return deepPath(top, "d", c.name + name, 4000);
        };
        SnapshotPlaces places;
        for (int i = 0; i < 20; ++i) {
            places.leftOut.push_back(chain("/home/carol/L", "s" + std::to_string(i)));
            places.leftOutWhy.push_back(i < 10 ? LeftOutWhy::unread : LeftOutWhy::pastSnapshots);
        }
        for (int i = 0; i < 20; ++i)
            places.leftOut.push_back(chain("/home/bob", "p" + std::to_string(i)));
        places.leftOutWhy.resize(places.leftOut.size(), LeftOutWhy::pastPlaces);
        for (int i = 0; i < 6; ++i)
            places.leftOutCounted.push_back(
                {chain("/srv/heap", "f" + std::to_string(i)), 100, LeftOutWhy::pastPlaces});
        places.leftOutUnnamed = 600;
        for (int i = 0; i < 20; ++i)
            places.readLive.push_back(chain("/var/live", "v" + std::to_string(i)));
        places.readLiveUnnamed = 7;
        const std::string said = places.sentence().value_or("");
        EXPECT_LE(said.size(), most) << said;
        for (const char* start :
             {"These places could not be read and are not in this backup: /home/carol/L/d/d/",
              "past the most snapshots one backup takes: /home/carol/L/d/d/",
              "past the most places one backup takes: /home/bob/d/d/",
              "These places were read as they are, not from the snapshot: /var/live/d/d/"})
            EXPECT_THAT(said, ::testing::HasSubstr(start));
        // Each name shown by its first folders and its own name, in the order given.
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string shown = "/d/\u2026/" + c.name + "s" + std::to_string(i) + ",";
            EXPECT_EQ(said.find(shown) != std::string::npos, i < c.named) << i;
        }
    }
}

// A reply whose room went to the places left out names none read as it is: they are
// counted in a sentence that needs no list, never "...: and 4,032 more."
TEST(SnapshotPlaces, PlacesReadAsTheyAreButNotNamedAreCountedInASentenceOfTheirOwn) {
    const struct {
        std::size_t unnamed;
        std::string said;
    } cases[] = {
        {4032,
         "These places could not be read and are not in this backup: /home/bob/gone. "
         "4,032 places were read as they are, not from the snapshot."},
        {1,
         "These places could not be read and are not in this backup: /home/bob/gone. "
         "1 place was read as it is, not from the snapshot."},
    };
    for (const auto& c : cases) {
        SnapshotPlaces places;
        places.leftOut = {"/home/bob/gone"};
        places.readLiveUnnamed = c.unnamed;
        EXPECT_EQ(places.sentence().value_or(""), c.said);
    }
    SnapshotPlaces one;
    one.leftOutUnnamed = 1;
    EXPECT_EQ(one.sentence().value_or(""), "1 place could not be read and is not in this backup.");
}

}  // namespace
}  // namespace tandrel::testing::snapshotPlacesTests
