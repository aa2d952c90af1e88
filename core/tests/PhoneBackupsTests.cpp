/*
 * Lays out device folders with Info.plist and Status.plist in a temporary home and checks what
 * PhoneBackups makes of them. state lists the folder and yields none, a need for access, or the
 * backups found; read combines the two files of one device into a Backup. The age of such a Backup
 * then decides whether stale returns a warning sentence. The last tests cover path containment and
 * the recognition of photo libraries, which go by names alone. Sentences are compared under a
 * fixed English locale.
 */
#include "core/model/PhoneBackups.hpp"
#include "core/wording/PhotoLibraryAdvice.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tandrel::phoneBackupsTests {
namespace {

namespace fs = std::filesystem;
using PhoneBackups::Backup;
using PhoneBackups::State;

// A fixed moment keeps ages independent of the clock. It is a whole number of seconds, so it comes
// back unchanged after being stored in a property list.
constexpr Date now(800'000'000);
constexpr double day = 86'400;

// A property list's bytes, XML or binary; takes ownership of `value`.
std::string encoded(plist_t value, bool binary = false) {
    char* data = nullptr;
    std::uint32_t length = 0;
    binary ? plist_to_bin(value, &data, &length) : plist_to_xml(value, &data, &length);
    std::string bytes(data, length);
    binary ? plist_to_bin_free(data) : plist_to_xml_free(data);
    plist_free(value);
    return bytes;
}

// The dictionary takes over the nodes given to it, so encoding and freeing the root also frees
// them; each node can be used in one dictionary only.
plist_t dictionary(std::initializer_list<std::pair<const char*, plist_t>> items) {
    plist_t root = plist_new_dict();
    for (const auto& [key, value] : items)
        plist_dict_set_item(root, key, value);
    return root;
}

// The cast drops fractions of a second and needs a value within 32 bits; 800,000,000 and the dates
// a few days before it fit.
plist_t date(Date moment) {
    return plist_new_date(static_cast<std::int32_t>(moment.timeIntervalSinceReferenceDate), 0);
}

class PhoneBackupsTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    TemporaryFolder home;
    // Needs home to be declared above it, since its path is read while the members are being
    // initialized.
    std::string backups = PhoneBackups::folder(home.path());

    // A device folder holding the given files (name to bytes).
    std::string device(const std::string& name,
                       std::initializer_list<std::pair<std::string, std::string>> files = {}) {
        // Without files the device folder is left empty, which stands for a backup about which
        // nothing can be read.
        const std::string folder = backups + "/" + name;
        fs::create_directories(folder);
        for (const auto& [file, bytes] : files)
            std::ofstream(folder + "/" + file, std::ios::binary) << bytes;
        return folder;
    }
};

// A listing that fails, as a folder kept behind full disk access does.
class ShutFolder final : public FileManager {
public:
    // The folder has to be reported as present, because a missing one would mean that there are no
    // backups rather than that access is lacking.
    std::optional<bool> existsAndIsFolder(const std::string&) const override { return true; }
    std::optional<std::vector<Entry>> contentsOfFolder(const std::string&) const override {
        // nullopt means that listing failed; an empty list would mean a folder with nothing in it,
        // which leads to another state.
        return std::nullopt;
    }
};

TEST_F(PhoneBackupsTest, StateOfThePhoneBackupFolder) {
    EXPECT_EQ(backups, home.path() + "/Library/Application Support/MobileSync/Backup");
    // The temporary home is still empty, so the backup folder does not exist yet.
    EXPECT_EQ(PhoneBackups::state(home.path()), State::none());
    EXPECT_EQ(State::none().sentence(), "No iPhone or iPad backups were found on this computer.");

    // A regular file in the folder's place counts as no backups, not as an error. It is removed
    // afterwards so that the real folder can be made.
    fs::create_directories(fs::path(backups).parent_path());
    std::ofstream(backups) << "not a folder";
    EXPECT_EQ(PhoneBackups::state(home.path()), State::none());
    fs::remove(backups);

    // Names starting with a dot are passed over, whether folder or file, so a folder holding
    // nothing else counts as empty.
    fs::create_directories(backups + "/.DS_Store-folder");
    std::ofstream(backups + "/.hidden") << "x";
    EXPECT_EQ(PhoneBackups::state(home.path()), State::none());

    // The disk is as it was a moment ago; the failing listing alone turns the answer from none
    // into a need for access.
    const State shut = PhoneBackups::state(home.path(), ShutFolder());
    EXPECT_EQ(shut, State::needsFullDiskAccess());
    EXPECT_EQ(shut.sentence(),
              "There are iPhone or iPad backups on this computer that Tandrel cannot read. Give "
              "your account read access to their folder, and they can be included.");
}

TEST_F(PhoneBackupsTest, FindsEveryDeviceInByteOrderOfItsName) {
    // Made before A-device, so the expected order cannot come from the order of creation.
    device("b-device",
           {{"Info.plist", encoded(dictionary({{"Device Name", plist_new_string("Ben")},
                                               {"Last Backup Date", date(now)}}))},
            {"Status.plist",
             encoded(dictionary({{"SnapshotState", plist_new_string("finished")}}), true)}});
    device("A-device");
    // A plain file is listed like a device about which nothing is known.
    std::ofstream(backups + "/a-stray-file") << "x";

    const State found = PhoneBackups::state(home.path());
    ASSERT_EQ(found.kind(), State::Kind::found);
    // Capitals come before small letters in byte order, so "A-device" precedes "a-stray-file". The
    // last field is true unless the status says "finished", which here holds for b-device alone.
    const std::vector<Backup> expected{
        {"A-device", std::nullopt, std::nullopt, true},
        {"a-stray-file", std::nullopt, std::nullopt, true},
        {"b-device", "Ben", now, false},
    };
    EXPECT_EQ(found.backups(), expected);
    EXPECT_EQ(found.sentence(), "3 iPhone or iPad backups are on this computer.");
    // A single backup switches the sentence to the word "One" and the singular verb.
    EXPECT_EQ(State::found({expected.back()}).sentence(),
              "One iPhone or iPad backup is on this computer.");
}

TEST_F(PhoneBackupsTest, ReadsNameDateAndCompletionFromEitherFile) {
    struct Case {
        std::string name;
        std::string info;    // bytes of Info.plist; empty for none
        std::string status;  // bytes of Status.plist; empty for none
        Backup expected;
    };
    // The two files carry different dates, one and two days back, so the result shows which file a
    // date was taken from.
    const Date infoDate = now.addingTimeInterval(-day);
    const Date statusDate = now.addingTimeInterval(-2 * day);
    const std::string finished = encoded(
        dictionary({{"SnapshotState", plist_new_string("finished")}, {"Date", date(statusDate)}}),
        true);
    // Freed by encoded when the table is built, so it can serve one case only.
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("Device Name"));
    // Info.plist has the first say: "both" takes its date from there although the status has one
    // too. "display-name" has a number as its Device Name, so the Display Name is used, and the
    // missing Info date is filled from the status. A value of the wrong type counts as absent, and
    // so does a file that is damaged or not a dictionary.
    const Case cases[] = {
        {"both",
         encoded(dictionary({{"Device Name", plist_new_string("Ann’s iPhone")},
                             {"Display Name", plist_new_string("Ann")},
                             {"Last Backup Date", date(infoDate)}})),
         finished,
         {"both", "Ann’s iPhone", infoDate, false}},
        {"display-name",
         encoded(dictionary({{"Device Name", plist_new_uint(7)},
                             {"Display Name", plist_new_string("iPad")}}),
                 true),
         finished,
         {"display-name", "iPad", statusDate, false}},
        {"date-as-text",
         encoded(dictionary({{"Last Backup Date", plist_new_string("yesterday")}})),
         encoded(dictionary({{"Date", plist_new_string("today")}})),
         {"date-as-text", std::nullopt, std::nullopt, true}},
        {"no-status",
         encoded(dictionary({{"Last Backup Date", date(infoDate)}})),
         "",
         {"no-status", std::nullopt, infoDate, true}},
        {"other-state",
         "",
         encoded(dictionary({{"SnapshotState", plist_new_string("uploading")}})),
         {"other-state", std::nullopt, std::nullopt, true}},
        {"state-not-text",
         "",
         encoded(dictionary({{"SnapshotState", plist_new_bool(1)}}), true),
         {"state-not-text", std::nullopt, std::nullopt, true}},
        {"not-dictionaries",
         encoded(array),
         "finished",
         {"not-dictionaries", std::nullopt, std::nullopt, true}},
        {"cut-short",
         finished.substr(0, finished.size() / 2),
         finished.substr(0, 20),
         {"cut-short", std::nullopt, std::nullopt, true}},
    };
    for (const Case& c : cases) {
        const std::string folder = device(c.name);
        // Empty bytes mean that no file is written at all, so "no-status" tests a missing file and
        // not an empty one.
        if (!c.info.empty()) std::ofstream(folder + "/Info.plist", std::ios::binary) << c.info;
        if (!c.status.empty())
            std::ofstream(folder + "/Status.plist", std::ios::binary) << c.status;
        EXPECT_EQ(PhoneBackups::read(folder, c.name), c.expected) << c.name;
    }
    // A folder that does not exist is no error: the result keeps the name it was given and holds
    // nothing else.
    EXPECT_EQ(PhoneBackups::read(backups + "/missing", "missing"),
              (Backup{"missing", std::nullopt, std::nullopt, true}));
}

TEST_F(PhoneBackupsTest, StalenessCountsStrictlyMoreThanTheDays) {
    const auto backup = [](std::optional<Date> last) {
        return Backup{"id", std::nullopt, last, false};
    };
    // Exactly 60 days is not yet stale; one second more is.
    EXPECT_FALSE(backup(now.addingTimeInterval(-60 * day)).isStale(now, 60));
    EXPECT_TRUE(backup(now.addingTimeInterval(-60 * day - 1)).isStale(now, 60));
    // Without a date there is no age to judge, so even a limit of 0 days gives false.
    EXPECT_FALSE(backup(std::nullopt).isStale(now, 0));
    // A date in the future has a negative age, which is not more than 0.
    EXPECT_FALSE(backup(now.addingTimeInterval(day)).isStale(now, 0));
    // This many days turned into seconds does not fit in 64 bits. An overflow that made the limit
    // small or negative would wrongly give true.
    EXPECT_FALSE(backup(Date::distantPast).isStale(now, INT64_MAX));
    // An age of 0 is more than minus one day, so a negative limit follows the same comparison.
    EXPECT_TRUE(backup(now).isStale(now, -1));
}

TEST_F(PhoneBackupsTest, WarnsAboutBackupsMoreThanTwoMonthsOld) {
    // 5,184,000 seconds are 60 days of 86,400, the limit at which no warning is given yet; older
    // lies one second beyond it.
    const Date exactly = now.addingTimeInterval(-5'184'000);
    const Date older = exactly.addingTimeInterval(-1);
    // nullopt means that there is nothing to warn about, which covers a backup without a date and
    // an empty list as well.
    EXPECT_EQ(
        PhoneBackups::stale({{"a", "Ann", exactly, false}, {"b", "Ben", std::nullopt, true}}, now),
        std::nullopt);
    EXPECT_EQ(PhoneBackups::stale({}, now), std::nullopt);
    // Being unfinished does not exempt a backup: Ben's is flagged incomplete and is still reported
    // for its age.
    EXPECT_EQ(
        PhoneBackups::stale({{"a", "Ann", exactly, false}, {"b", "Ben’s iPad", older, true}}, now),
        "The backup of Ben’s iPad on this computer is more than two months old, so that is how "
        "far back it would take you. Connect it and back it up again to bring it up to date.");
    // Three of the four are old, so the sentence turns plural and keeps their given order, leaving
    // out Ann. A backup without a name is called "iPhone or iPad", and two of them are named twice
    // rather than merged.
    EXPECT_EQ(PhoneBackups::stale({{"1", "Zoe", older, false},
                                   {"2", std::nullopt, Date::distantPast, false},
                                   {"3", "Ann", now, false},
                                   {"4", std::nullopt, older, true}},
                                  now),
              "The backups of Zoe, iPhone or iPad and iPhone or iPad on this computer are more "
              "than two months old, so that is how far back they would take you. Connect them "
              "and back them up again to bring them up to date.");
}

TEST(PhoneBackups, FolderIsInsideOrIs) {
    struct Case {
        std::string path, container;
        bool inside;
    };
    // The container counts as inside itself, with or without a closing slash. Names are compared
    // whole and by case, so neither "BackupOld" nor "backup" matches "Backup", while the root
    // contains every absolute path here.
    const Case cases[] = {
        {"/home/ann/Backup", "/home/ann/Backup", true},
        {"/home/ann/Backup", "/home/ann/Backup/", true},
        {"/home/ann/Backup/00008030", "/home/ann/Backup", true},
        {"/home/ann/Backup/00008030", "/home/ann/Backup/", true},
        {"/home/ann/BackupOld", "/home/ann/Backup", false},
        {"/home/ann", "/home/ann/Backup", false},
        {"/home/ann/backup/x", "/home/ann/Backup", false},
        {"/anything", "/", true},
        {"/", "/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhoneBackups::folder(c.path, c.container), c.inside)
            << c.path << " in " << c.container;
}

TEST(PhotoLibraryAdvice, RecognisesALibraryByItsExtension) {
    struct Case {
        std::string path;
        bool library;
    };
    // Letter case and a closing slash do not matter, but the extension must belong to the last
    // name: a file inside a library is not one, and a name without the dot has no extension.
    const Case cases[] = {
        {"/home/ann/Pictures/Photos Library.photoslibrary", true},
        {"/home/ann/Pictures/Photos Library.photoslibrary/", true},
        {"/home/ann/Pictures/Old.PHOTOSLIBRARY", true},
        {"Old.PhotosLibrary", true},
        {"/home/ann/Pictures/photoslibrary", false},
        {"/home/ann/Pictures/Library.photoslibrary.zip", false},
        {"/home/ann/x.photoslibrary/inside.jpg", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotoLibraryAdvice::isPhotoLibrary(c.path), c.library) << c.path;
    // The folder named does not exist, so the answer has to come from the list of names.
    EXPECT_TRUE(PhotoLibraryAdvice::containsPhotoLibrary(
        "/nowhere", {"Screenshots", "Photos Library.photoslibrary"}));
    // The folder's own extension does not count here, only its entries' names.
    EXPECT_FALSE(PhotoLibraryAdvice::containsPhotoLibrary("/x.photoslibrary", {"a.jpg"}));
    EXPECT_FALSE(PhotoLibraryAdvice::containsPhotoLibrary("/nowhere", {}));
    const text::ScopedLocale locale("en_US");
    EXPECT_TRUE(PhotoLibraryAdvice::whileOpen().starts_with("Your Photos library is included."));
    EXPECT_TRUE(PhotoLibraryAdvice::alternative().ends_with("whatever Photos is doing."));
}

}  // namespace
}  // namespace tandrel::phoneBackupsTests
