/*
 * Tests the wording and the small decisions on the phone's side: where a backup can go, what it
 * covers, how a photo library is counted, which resources are kept and what they are called. Many
 * sentences contain the current device kind, a setting shared by the whole test program. Tests
 * that depend on it for a particular kind create a guard object first and build their texts
 * afterwards, because the word is filled in when a text is made. The photo resource tests use
 * plain tables of inputs and results and need no such setup.
 */
#include "core/wording/Phrasing.hpp"
#include "transfer/phone/DeviceDestination.hpp"
#include "transfer/phone/DeviceKind.hpp"
#include "transfer/phone/PhotoBackupPlan.hpp"
#include "transfer/phone/PhotoResources.hpp"
#include "transfer/phone/iOSCapabilities.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tandrel::phoneSideTypesTests {
namespace {

// Sets the device kind for one test and puts the previous one back.
class AsDevice {
public:
    // The old kind is saved in the initialiser, which runs before the body sets the new one; the
    // other way round, the guard would restore its own value.
    explicit AsDevice(DeviceKind kind) : before_(DeviceKinds::current()) {
        DeviceKinds::setCurrent(kind);
    }
    // Runs however the test is left, including an early return from a failed ASSERT, so the
    // changed kind does not leak into later tests.
    ~AsDevice() { DeviceKinds::setCurrent(before_); }
    // A copy would restore the kind a second time, at the end of its own life, so copying is ruled
    // out.
    AsDevice(const AsDevice&) = delete;
    AsDevice& operator=(const AsDevice&) = delete;

private:
    DeviceKind before_;
};

// Returns a reference into the caller's list, which therefore has to be a named variable that
// outlives the result, not a temporary. A missing name records a failure and gives an empty item.
const iOSCapabilities::Item& itemNamed(const std::vector<iOSCapabilities::Item>& items,
                                       const std::string& name) {
    for (const auto& item : items) {
        if (item.id() == name) return item;
    }
    // Static, so that the returned reference stays valid after the function ends and the test can
    // go on to its other checks.
    static const iOSCapabilities::Item none;
    ADD_FAILURE() << "no item named " << name;
    return none;
}

TEST(PhoneSideTypesTest, EveryDeviceWordFollowsTheCurrentKind) {
    for (const auto kind : {DeviceKind::iPhone, DeviceKind::iPad}) {
        // Created inside the loop, so the previous kind is back before the next round starts.
        const AsDevice device(kind);
        const std::string word = DeviceKinds::rawValue(kind);
        EXPECT_EQ(DeviceKinds::word(), word);
        using DeviceDestination::Kind;
        EXPECT_EQ(DeviceDestination::name(Kind::onDevice), "This " + word);
        EXPECT_EQ(DeviceDestination::explanation(Kind::onDevice),
                  "Waiting on this " + word +
                      " until it can be sent. This is not a backup: if the " + word +
                      " is lost or broken, it goes with it.");
        EXPECT_EQ(DeviceDestination::explanation(Kind::cloudFolder),
                  "Sends to a folder your " + word +
                      " can already reach. Works anywhere, and is only a second copy once the "
                      "provider has finished uploading it.");
        EXPECT_EQ(DeviceDestination::whyNotADrive(),
                  "An " + word +
                      " cannot write to a USB drive or a network share the way a computer can: "
                      "iOS does not allow an app to reach them. It can send to a computer "
                      "running Tandrel, which can reach all of those, or to a cloud folder.");
        // Fetched anew in each round, after the kind is set, because the names and reasons already
        // contain the device word.
        const auto all = iOSCapabilities::all();
        EXPECT_EQ(itemNamed(all, "Files").why,
                  "Folders you choose, from On My " + word + " or iCloud Drive");
        EXPECT_FALSE(itemNamed(all, "The " + word + " itself").included);
        // A watch pairs with an iPhone only, whatever this device is.
        EXPECT_EQ(itemNamed(all, "Apple Watch data").why,
                  "Your Apple Watch data is included in your iPhone's own encrypted backup, not "
                  "in Tandrel.");
        EXPECT_EQ(iOSCapabilities::framing(),
                  "An " + word +
                      " keeps most apps' data out of reach of every other app, including this "
                      "one. What Tandrel can protect is the part that belongs to you. An iCloud "
                      "backup covers most of what belongs to the apps.");
        EXPECT_EQ(iOSCapabilities::alongsideICloud(),
                  "Using both is the sensible answer. iCloud covers the whole " + word +
                      ". Tandrel covers your photos and files in a form you can open on a "
                      "computer, keep on your own storage, and restore from without an Apple "
                      "account.");
        // An empty library still gets a sentence, with a count of 0 and the plural form.
        const auto plan = PhotoBackupPlan::plan({});
        EXPECT_EQ(PhotoBackupPlan::sentence(plan),
                  "0 photos ready to back up from this " + word + ".");
    }
}

TEST(PhoneSideTypesTest, OnlyDestinationsOffTheDeviceProtectAndCanBeChosen) {
    using DeviceDestination::Kind;
    // The lists are copied into vectors so that they can be compared whole, which checks their
    // order as well as their contents. The second list is the first without the destination on the
    // device itself, the same one that does not count as real protection.
    EXPECT_EQ(
        std::vector<Kind>(DeviceDestination::allCases.begin(), DeviceDestination::allCases.end()),
        (std::vector<Kind>{Kind::nearbyComputer, Kind::cloudFolder, Kind::onDevice}));
    EXPECT_EQ(
        std::vector<Kind>(DeviceDestination::choosable.begin(), DeviceDestination::choosable.end()),
        (std::vector<Kind>{Kind::nearbyComputer, Kind::cloudFolder}));
    EXPECT_TRUE(DeviceDestination::isRealProtection(Kind::nearbyComputer));
    EXPECT_TRUE(DeviceDestination::isRealProtection(Kind::cloudFolder));
    EXPECT_FALSE(DeviceDestination::isRealProtection(Kind::onDevice));
    EXPECT_EQ(DeviceDestination::name(Kind::nearbyComputer), "A computer on this network");
    EXPECT_EQ(DeviceDestination::name(Kind::cloudFolder), "A cloud folder");
}

// No guard is used here, so the expected "The iPhone itself" relies on iPhone being the current
// kind. That holds only as long as the tests that change the kind put it back.
TEST(PhoneSideTypesTest, CapabilitiesListFourIncludedThenSixExcluded) {
    const auto all = iOSCapabilities::all();
    // Stops the test if the number is wrong; the loop at the end uses the size to tell which
    // reason is the last.
    ASSERT_EQ(all.size(), 10u);
    std::vector<std::string> included;
    for (const auto& item : iOSCapabilities::included())
        included.push_back(item.name);
    std::vector<std::string> excluded;
    for (const auto& item : iOSCapabilities::excluded())
        excluded.push_back(item.name);
    EXPECT_EQ(included, (std::vector<std::string>{"Photos and videos", "Files", "Contacts",
                                                  "Calendars and reminders"}));
    EXPECT_EQ(excluded,
              (std::vector<std::string>{"Messages", "Mail", "Health data", "Other apps' data",
                                        "The iPhone itself", "Apple Watch data"}));
    // Only the last reason ends in a full stop.
    for (std::size_t i = 0; i < all.size(); ++i) {
        // back() needs a non-empty string, so each item must have a reason. With ten items the
        // right side is true only at position 9.
        EXPECT_EQ(all[i].why.back() == '.', i + 1 == all.size()) << all[i].name;
    }
}

TEST(PhoneSideTypesTest, PlanCountsByAvailabilityAndDownloadsOnlyPreviews) {
    using PhotoBackupPlan::Availability;
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::vector<PhotoBackupPlan::Item> items;
        PhotoBackupPlan::Plan plan;
    };
    // A plan holds the photos ready now, those to download, those that cannot be read, and the
    // bytes to download. In the second case only the previews count towards the bytes, 1000 + 24 =
    // 1024, and the 500 and 7 of the other photos are left out. In the last case the sum stops at
    // the largest 64-bit value instead of wrapping round to a negative one.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        {{{"a", Availability::original, 500},
          {"b", Availability::previewOnly, 1000},
          {"c", Availability::previewOnly, 24},
          {"d", Availability::unavailable, 7}},
         {1, 2, 1, 1024}},
        // Sizes read from the library cannot overflow the total.
        {{{"a", Availability::previewOnly, most}, {"b", Availability::previewOnly, most}},
         {0, 2, 0, most}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhotoBackupPlan::plan(c.items), c.plan) << c.items.size();
    }
    // Only photos that still have to be downloaded call for a network; the two unreadable ones
    // here do not.
    EXPECT_FALSE(PhotoBackupPlan::Plan({5, 0, 2, 0}).needsNetwork());
    EXPECT_TRUE(PhotoBackupPlan::Plan({0, 1, 0, 0}).needsNetwork());
}

// A plan with anything to download gets the long sentence, which leaves out the photos that are
// ready: four ready and two to fetch speaks of two. Unreadable photos are mentioned only at the
// end of that long sentence, so the first case says nothing of its three.
TEST(PhoneSideTypesTest, PlanSentencesSpeakOfWhatIsLeftToDo) {
    const AsDevice device(DeviceKind::iPhone);
    const std::string downloadTail =
        " over your connection and can take a long time. It picks up where it left off.";
    const std::string middle =
        " not stored on this iPhone in full, because iCloud Photos keeps the originals and "
        "leaves previews here. Tandrel downloads each original before backing it up, which "
        "needs ";
    struct Case {
        PhotoBackupPlan::Plan plan;
        std::string sentence;
    };
    // Zero bytes and a negative total both read "nothing". The expected size text comes from
    // Phrasing::bytes(), so this test follows that function's number format without fixing it.
    const Case cases[] = {
        {{10, 0, 3, 0}, "10 photos ready to back up from this iPhone."},
        {{1, 0, 0, 0}, "1 photo ready to back up from this iPhone."},
        {{0, 1, 0, 2'000'000}, "1 photo was" + middle + Phrasing::bytes(2'000'000) + downloadTail},
        {{4, 2, 0, 0}, "2 photos were" + middle + "nothing" + downloadTail},
        {{0, 2, 0, -5}, "2 photos were" + middle + "nothing" + downloadTail},
        {{0, 3, 1, 0},
         "3 photos were" + middle + "nothing" + downloadTail +
             " 1 photo cannot be read at all and every one of them is listed by name."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhotoBackupPlan::sentence(c.plan), c.sentence);
    }
}

TEST(PhoneSideTypesTest, KeepsTheWantedResourcesOrTheFirstOne) {
    using Type = PhotoResources::ResourceType;
    struct Case {
        std::vector<Type> types;
        std::vector<std::size_t> kept;
    };
    // Positions come back in the library's order, not by preference: the fourth case gives 2 and
    // then 3, although the full-size video at 3 ranks above the alternate photo at 2. The type
    // numbered 99 is a valid value to pass, because the enum has int as its fixed underlying type.
    const Case cases[] = {
        {{Type::adjustmentData, Type::photo, Type::pairedVideo}, {1, 2}},
        {{Type::adjustmentData}, {0}},
        {{}, {}},
        {{Type::audio, Type::adjustmentBasePhoto, Type::alternatePhoto, Type::fullSizeVideo},
         {2, 3}},
        // A number the library may add later is simply not wanted.
        {{static_cast<Type>(99), Type::fullSizePairedVideo}, {1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhotoResources::keep(c.types), c.kept) << c.types.size();
    }
    // The order is part of the check: full-size versions come first, then the plain ones, and the
    // alternate photo last.
    EXPECT_EQ(
        PhotoResources::wanted(),
        (std::vector<Type>{Type::fullSizePhoto, Type::fullSizeVideo, Type::fullSizePairedVideo,
                           Type::photo, Type::video, Type::pairedVideo, Type::alternatePhoto}));
}

// The name is split at its last dot, so "archive.tar.gz" keeps "archive.tar" in front and "gz" as
// the extension, while a dot at the very start does not begin an extension. The position keeps
// apart two resources of one asset that share a file name.
TEST(PhoneSideTypesTest, NamesResourcesByFileNameIdentifierAndPosition) {
    const std::string identifier = "9F1C2D3E-4A5B-6C7D-8E9F-0A1B2C3D4E5F";
    ASSERT_EQ(identifier.size(), 36u);
    struct Case {
        std::string fileName;
        std::string identifier;
        std::size_t position;
        std::string stored;
    };
    // An identifier shorter than eight characters is used whole, as "AB" shows. The accented one
    // has nine characters of two bytes each, and the first eight, 16 bytes, are kept, so no
    // character is cut in half.
    const Case cases[] = {
        {"IMG_0001.HEIC", identifier, 0, "IMG_0001-9F1C2D3E.HEIC"},
        {"IMG_0001.HEIC", identifier, 2, "IMG_0001-9F1C2D3E-2.HEIC"},
        {"notes", identifier, 0, "notes-9F1C2D3E"},
        {"archive.tar.gz", identifier, 1, "archive.tar-9F1C2D3E-1.gz"},
        {"IMG_1.JPG", "AB", 0, "IMG_1-AB.JPG"},
        {".hidden", identifier, 0, ".hidden-9F1C2D3E"},
        // Eight characters, not eight bytes.
        {"x.png", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0,
         "x-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.png"},
        // The stored name never becomes a path.
        {"../../etc/passwd.txt", "a/b", 0, ".._.._etc_passwd-a_b.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhotoResources::name(c.fileName, c.identifier, c.position), c.stored)
            << c.fileName;
    }
}

}  // namespace
}  // namespace tandrel::phoneSideTypesTests
