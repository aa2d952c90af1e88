#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/RememberedBackups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tandrel::rememberedBackupsTests {
namespace {

using nlohmann::json;

RememberedBackup backup(std::string id, double lastOpened, std::string path = "/nowhere/backup") {
    return RememberedBackup{std::move(id), std::move(path), "/home/ann/Documents", Date(lastOpened),
                            std::nullopt,  std::nullopt,    std::nullopt};
}

std::vector<std::string> ids(const std::vector<RememberedBackup>& backups) {
    std::vector<std::string> result;
    for (const RememberedBackup& b : backups)
        result.push_back(b.repositoryID);
    return result;
}

TEST(RememberedBackups, StoresTheEntriesWithTheirKeys) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    EXPECT_EQ(remembered.key, "rememberedBackups");
    RememberedBackup full = backup("R1", 700000000.25, "/media/ann/Backup/Repo");
    full.volume = VolumeIdentity{"U", "Backup", true, false, "/media/ann/Backup/Repo"};
    full.backupBookmark = std::vector<std::uint8_t>{1, 2, 3};
    full.sourceBookmark = std::vector<std::uint8_t>{0xff};
    remembered.remember(full);
    remembered.remember(backup("R2", 600000000));

    const json stored = *defaults.value("rememberedBackups");
    EXPECT_EQ(
        stored.dump(),
        R"([{"lastOpened":600000000.0,"path":"/nowhere/backup","repositoryID":"R2","sourceFolder":"/home/ann/Documents"},)"
        R"({"backupBookmark":"AQID","lastOpened":700000000.25,"path":"/media/ann/Backup/Repo","repositoryID":"R1",)"
        R"("sourceBookmark":"/w==","sourceFolder":"/home/ann/Documents","volume":{"isInternal":false,)"
        R"("isRemovable":true,"lastKnownPath":"/media/ann/Backup/Repo","volumeName":"Backup","volumeUUID":"U"}}])");
    // Remembered last but opened earlier: first in store, second when read.
    EXPECT_EQ(remembered.all(), (std::vector{full, backup("R2", 600000000)}));
}

TEST(RememberedBackups, RememberingReplacesAndKeepsTwenty) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    remembered.remember(backup("A", 100));
    // The same place written another way is the same entry.
    RememberedBackup newer = backup("A", 200, "/nowhere/./backup/");
    remembered.remember(newer);
    EXPECT_EQ(remembered.all(), std::vector{newer});

    for (int i = 1; i <= 20; ++i)
        remembered.remember(backup("B" + std::to_string(i), 1000 + i));
    const auto all = remembered.all();
    ASSERT_EQ(all.size(), 20U);
    EXPECT_EQ(all.front().repositoryID, "B20");
    EXPECT_EQ(all.back().repositoryID, "B1");  // "A", the oldest, went
}

TEST(RememberedBackups, ACopyAndItsOriginalAreRememberedEachAtItsPlace) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    const RememberedBackup original = backup("A", 100, "/home/ann/Backup");
    const RememberedBackup copy = backup("A", 200, "/media/ann/Drive/Backup");
    remembered.remember(original);
    remembered.remember(copy);
    EXPECT_EQ(remembered.all(), (std::vector{copy, original}));
    EXPECT_TRUE(remembered.contains("A"));

    // Forgetting one place keeps the other; forgetting by identity alone takes both.
    remembered.forget("A", "/media/ann/Drive/Backup/");
    EXPECT_EQ(remembered.all(), std::vector{original});
    EXPECT_TRUE(remembered.contains("A"));
    remembered.remember(copy);
    remembered.forget("A");
    EXPECT_TRUE(remembered.all().empty());
    EXPECT_FALSE(remembered.contains("A"));
}

TEST(RememberedBackups, AFolderRenamedInPlaceIsRememberedOnceUnderItsNewName) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    TemporaryFolder folder;
    const std::string away = folder.path() + "/backup.away";
    const std::string back = folder.path() + "/backup";
    std::filesystem::create_directory(away);
    remembered.remember(backup("A", 100, away));
    // A copy on a drive that is away stays, as does another backup in the same folder.
    remembered.remember(backup("A", 150, "/media/ann/Drive/backup"));
    remembered.remember(backup("B", 160, folder.path() + "/other"));
    std::filesystem::rename(away, back);
    remembered.remember(backup("A", 200, back));
    EXPECT_EQ(remembered.all(),
              (std::vector{backup("A", 200, back), backup("B", 160, folder.path() + "/other"),
                           backup("A", 150, "/media/ann/Drive/backup")}));
    // Both there (a copy made beside it): each keeps its entry.
    std::filesystem::create_directory(away);
    remembered.remember(backup("A", 300, away));
    EXPECT_EQ(remembered.all().size(), 4u);
}

TEST(RememberedBackups, EqualDatesKeepTheirStoredOrder) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    for (const char* id : {"C", "B", "A"})
        remembered.remember(backup(id, 500));
    remembered.remember(backup("new", 900));
    remembered.remember(backup("old", 1));
    EXPECT_EQ(ids(remembered.all()), (std::vector<std::string>{"new", "A", "B", "C", "old"}));
}

TEST(RememberedBackups, ForgettingWritesTheListEvenWhenEmpty) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    EXPECT_TRUE(remembered.all().empty());
    remembered.forget("nothing");
    EXPECT_EQ(defaults.value("rememberedBackups"), json::array());
    remembered.remember(backup("A", 1));
    remembered.remember(backup("B", 2));
    remembered.forget("A");
    EXPECT_EQ(ids(remembered.all()), std::vector<std::string>{"B"});
}

// One entry that cannot be read (a date written as text, a field missing, a volume
// without its keys, not an object at all) never takes the others with it: they read,
// the broken one is named once, and every write keeps it as it stood.
TEST(RememberedBackups, AnUnreadableEntryIsKeptAsItStandsAndTheOthersRead) {
    const json entry = {
        {"repositoryID", "A"}, {"path", "/p"}, {"sourceFolder", "/s"}, {"lastOpened", 5.5}};
    json lacking = entry;
    lacking.erase("sourceFolder");
    json textDate = entry;
    textDate["lastOpened"] = "yesterday";
    json badVolume = entry;
    badVolume["volume"] = {{"isRemovable", true}, {"lastKnownPath", "/p"}};
    json withExtra = entry;
    withExtra["future"] = true;
    // Larger than any entry this program writes: a path past what the system takes, or a
    // whole entry past its size, however well it would decode.
    const auto with = [&](const char* field, json value) {
        json changed = entry;
        changed[field] = std::move(value);
        return changed;
    };
    const std::string longestPath = "/" + std::string(RememberedBackups::maximumPathBytes - 1, 'p');
    const json atTheLimit = with("path", longestPath);
    const json longPath = with("path", longestPath + "p");
    const json longSource = with("sourceFolder", longestPath + "s");
    const json largeBookmark =
        with("backupBookmark", std::string(RememberedBackups::maximumEntryBytes, 'A'));
    const struct {
        json stored;
        std::size_t readable;
        std::size_t unreadable;
    } cases[] = {
        {json::array({entry, lacking}), 1, 1},      {json::array({textDate, entry}), 1, 1},
        {json::array({badVolume}), 0, 1},           {json("not a list"), 0, 1},
        {json::array({entry, "x", lacking}), 1, 2}, {json::array({withExtra}), 1, 0},
        {json::array({atTheLimit}), 1, 0},          {json::array({entry, longPath}), 1, 1},
        {json::array({longSource}), 0, 1},          {json::array({largeBookmark, entry}), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump().substr(0, 200));
        InMemoryUserDefaults defaults;
        defaults.set("rememberedBackups", c.stored);
        RememberedBackups remembered(defaults);
        EXPECT_EQ(remembered.all().size(), c.readable);
        EXPECT_EQ(defaults.value("rememberedBackups"), c.stored);
        const auto problem = remembered.problem();
        if (c.unreadable == 0) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->rfind(c.unreadable == 1 ? "One remembered backup could not be read"
                                                   : "2 remembered backups could not be read",
                                 0),
                  0u)
            << *problem;

        // Remembering, forgetting by place and by identity: the broken ones stay.
        std::vector<json> broken;
        if (c.stored.is_array()) {
            for (const json& e : c.stored)
                if (e != entry && e != withExtra) broken.push_back(e);
        } else {
            broken.push_back(c.stored);
        }
        remembered.remember(backup("new", 1));
        remembered.forget("new", "/nowhere/backup");
        remembered.remember(backup("new", 1));
        remembered.forget("A");
        const json after = *defaults.value("rememberedBackups");
        ASSERT_TRUE(after.is_array());
        ASSERT_EQ(after.size(), 1 + broken.size());
        EXPECT_EQ(after[0]["repositoryID"], "new");
        for (std::size_t index = 0; index < broken.size(); ++index)
            EXPECT_EQ(after[1 + index], broken[index]);
        EXPECT_EQ(ids(remembered.all()), std::vector<std::string>{"new"});
        EXPECT_EQ(remembered.problem(), problem);
    }
}

// A list far longer than any this program writes is refused whole, in a bounded time,
// with a sentence; the next write sets it aside rather than dropping it.
TEST(RememberedBackups, AListTooLargeToBeOneIsRefusedAndSetAside) {
    json huge = json::array();
    for (int index = 0; index < 30'000; ++index)
        huge.push_back({{"repositoryID", std::string(64, 'a') + std::to_string(index)},
                        {"path", "/media/ann/Drive/Backup " + std::to_string(index)},
                        {"sourceFolder", "/home/ann/Documents"},
                        {"lastOpened", 700000000.0 + index}});
    InMemoryUserDefaults defaults;
    defaults.set("rememberedBackups", huge);
    RememberedBackups remembered(defaults);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(remembered.all().empty());
    const auto problem = remembered.problem();
    EXPECT_FALSE(remembered.contains("A"));
    // Three reads of a list of some 5 MB, each a copy of it here: seconds at most, even with
    // the sanitizers, where offering every entry took minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_TRUE(problem);
    // Counts are grouped as everywhere else the program counts.
    EXPECT_NE(problem->find("holds 30,000 entries"), std::string::npos) << *problem;
    EXPECT_EQ(defaults.value("rememberedBackups"), huge);

    remembered.remember(backup("new", 1));
    EXPECT_EQ(ids(remembered.all()), std::vector<std::string>{"new"});
    EXPECT_EQ(remembered.problem(), std::nullopt);
    EXPECT_EQ(defaults.value("rememberedBackups.setAside"), huge);

    // A second such list never replaces the first one set aside: it stays where it is.
    defaults.set("rememberedBackups", huge);
    remembered.remember(backup("other", 2));
    EXPECT_EQ(defaults.value("rememberedBackups"), huge);

    // Set aside at a start, out of the settings into a file of its own, whole; the
    // sentence says where. A folder where nothing can be written leaves it in place.
    TemporaryFolder folder;
    RememberedBackups started(defaults);
    started.setAsideTooLarge(folder / "missing");
    EXPECT_EQ(defaults.value("rememberedBackups"), huge);
    started.setAsideTooLarge(folder.path());
    EXPECT_EQ(defaults.value("rememberedBackups"), json::array());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream file(files[0]);
    EXPECT_EQ(json::parse(file), huge);
    ASSERT_TRUE(started.problem());
    EXPECT_NE(started.problem()->find(files[0].string()), std::string::npos) << *started.problem();
    EXPECT_NE(started.problem()->find("held 30,000 entries"), std::string::npos)
        << *started.problem();
    EXPECT_TRUE(started.all().empty());
}

// Entries larger than any this program writes are moved out of the settings at a start,
// whole, into a file of their own; the others stay listed, and the sentence says where
// they went. A folder where nothing can be written leaves them in place.
TEST(RememberedBackups, EntriesLargerThanAnyWrittenAreSetAsideAndTheOthersStay) {
    const json entry = {
        {"repositoryID", "A"}, {"path", "/p"}, {"sourceFolder", "/s"}, {"lastOpened", 5.5}};
    json endless = entry;
    endless["repositoryID"] = "B";
    endless["path"] = "/" + std::string(1'000'000, 'b');
    json broken = entry;
    broken.erase("sourceFolder");
    InMemoryUserDefaults defaults;
    defaults.set("rememberedBackups", json::array({endless, entry, broken, endless}));
    TemporaryFolder folder;
    RememberedBackups remembered(defaults);
    remembered.setAsideTooLarge(folder / "missing");
    EXPECT_EQ(defaults.value("rememberedBackups")->size(), 4u);
    EXPECT_NE(remembered.problem()->find("3 remembered backups could not be read"),
              std::string::npos);

    remembered.setAsideTooLarge(folder.path());
    EXPECT_EQ(defaults.value("rememberedBackups"), json::array({entry, broken}));
    EXPECT_EQ(ids(remembered.all()), std::vector<std::string>{"A"});
    std::vector<std::filesystem::path> files;
    for (const auto& found : std::filesystem::directory_iterator(folder.path()))
        files.push_back(found.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream file(files[0]);
    EXPECT_EQ(json::parse(file), json::array({endless, endless}));
    const auto problem = remembered.problem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->rfind("2 remembered backups were far larger than any Tandrel keeps", 0), 0u)
        << *problem;
    EXPECT_NE(problem->find(files[0].string()), std::string::npos) << *problem;
}

// Settings that count how often the list is read from them.
class CountingDefaults final : public UserDefaults {
public:
    std::optional<JSON> value(std::string_view key) const override {
        if (key == RememberedBackups::defaultKey) ++listReads;
        return kept.value(key);
    }
    void set(std::string_view key, const JSON& value) override { kept.set(key, value); }
    std::optional<std::string> stamp() const override {
        return stamped ? kept.stamp() : std::nullopt;
    }
    InMemoryUserDefaults kept;
    bool stamped = true;
    mutable int listReads = 0;
};

// The list is decoded once for as long as the settings stay as they are, however often
// it is asked for, and read again as soon as anyone changes them; a store that cannot
// tell whether it changed is read at every call.
TEST(RememberedBackups, IsReadOncePerChangeOfTheSettings) {
    CountingDefaults defaults;
    RememberedBackups remembered(defaults);
    RememberedBackups other(defaults);
    remembered.remember(backup("A", 1));
    defaults.listReads = 0;
    for (int call = 0; call < 10; ++call) {
        ASSERT_EQ(ids(remembered.all()), std::vector<std::string>{"A"});
        ASSERT_TRUE(remembered.contains("A"));
        ASSERT_EQ(remembered.problem(), std::nullopt);
    }
    EXPECT_EQ(defaults.listReads, 1);

    other.remember(backup("B", 2));
    EXPECT_EQ(ids(remembered.all()), (std::vector<std::string>{"B", "A"}));
    defaults.set("somethingElse", 1);
    EXPECT_EQ(ids(remembered.all()), (std::vector<std::string>{"B", "A"}));
    defaults.set(RememberedBackups::defaultKey, JSON::array());
    EXPECT_TRUE(remembered.all().empty());
    // Another key read with the same store reads its own list.
    remembered.key = "elsewhere";
    EXPECT_TRUE(remembered.all().empty());
    remembered.key = std::string(RememberedBackups::defaultKey);

    defaults.stamped = false;
    remembered.remember(backup("C", 3));
    defaults.listReads = 0;
    for (int call = 0; call < 3; ++call)
        ASSERT_EQ(ids(remembered.all()), std::vector<std::string>{"C"});
    EXPECT_EQ(defaults.listReads, 3);
}

TEST(RememberedBackups, ExplainsWhyABackupCannotBeReached) {
    TemporaryFolder folder;
    RememberedBackup present = backup("A", 1, folder.path());
    present.volume =
        VolumeIdentity{"NOT-MOUNTED", "Elsewhere", true, false, "/media/ann/Elsewhere"};
    EXPECT_EQ(present.absence(), std::nullopt);

    RememberedBackup unplugged = present;
    unplugged.path = folder / "gone";
    EXPECT_EQ(unplugged.absence(), VolumeIdentity::Absence::driveNotConnected("Elsewhere"));

    RememberedBackup noVolume = backup("B", 1, "/Volumes/No Such Drive Here/Repo");
    EXPECT_EQ(noVolume.absence(), VolumeIdentity::Absence::driveNotConnected("No Such Drive Here"));
}

// A bucket or a server is remembered with its place as an object beside the keys every
// list has, reads back whole, and is never judged as a folder: nothing need exist at its
// path. Whatever stands under "server", even what the program cannot read, marks it so.
TEST(RememberedBackups, ABackupOnAServerKeepsItsPlaceAndIsNeverAFolder) {
    InMemoryUserDefaults defaults;
    RememberedBackups remembered(defaults);
    RememberedBackup onServer = backup("S", 700000000, "b at dav.example.net");
    onServer.server = R"({"webdav":{"root":"https://dav.example.net/b/"}})";
    remembered.remember(onServer);
    const json stored = *defaults.value("rememberedBackups");
    EXPECT_EQ(stored[0]["server"], json::parse(*onServer.server));
    EXPECT_EQ(remembered.all(), std::vector{onServer});
    EXPECT_TRUE(remembered.all().front().isOnServer());
    EXPECT_EQ(remembered.all().front().absence(), std::nullopt);
    EXPECT_FALSE(backup("F", 1, "/nowhere/at/all").isOnServer());

    for (const json& odd : {json(5), json("not json"), json::array()}) {
        json entry = stored;
        entry[0]["server"] = odd;
        defaults.set("rememberedBackups", entry);
        const auto read = remembered.all();
        ASSERT_EQ(read.size(), 1U) << odd.dump();
        EXPECT_TRUE(read.front().isOnServer()) << odd.dump();
        EXPECT_EQ(read.front().absence(), std::nullopt);
    }
}

}  // namespace
}  // namespace tandrel::rememberedBackupsTests
