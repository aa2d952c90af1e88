// Reopening and relocating remembered backups, the standing of one without opening
// it, and opening from a bucket or a server (behind a destination kept in memory).

#include "app/model/opening/BackupFolders.hpp"
#include "app/tests/support/BackupsFixture.hpp"
#include "core/model/SettingsJSON.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "storage/testing/InMemoryDestination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tandrel::rememberedBackupsModelTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using testing::BackupsTest;

class RememberedTest : public BackupsTest {
protected:
    // A backup made and opened once, so it is remembered with its key.
    void SetUp() override {
        BackupsTest::SetUp();
        made = create(folder / "Backups/Tandrel");
        openFolder(made.path, made.recoveryKey);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        id = model->summary().repositoryID;
        ASSERT_EQ(remembered.all().size(), 1u);
    }
    RememberedBackup entry() const { return remembered.all().front(); }
    // A fresh run of the program, which reopens from the remembered list.
    void relaunch() { model = quietModel(); }

    model::NewBackup made;
    std::string id;
};

TEST_F(RememberedTest, ReopensWithTheKeptKeyOrAsksForIt) {
    relaunch();
    model->openRemembered(entry());
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, id);
    EXPECT_EQ(model->openFolders().size(), 1u);

    secrets.forget(id);
    relaunch();
    model->openRemembered(entry());
    finish();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(model->keyWantedFor(), "Tandrel");
    // Made without a passphrase: its recovery key is all the form asks for.
    EXPECT_EQ(model->keyWantedHasPassphrase(), false);
    EXPECT_EQ(model->repositoryPath(), made.path);
    // The key typed then opens it, and the question goes.
    model->setRecoveryKey(made.recoveryKey);
    model->open();
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->keyWantedFor(), std::nullopt);
}

TEST_F(RememberedTest, ARenamedFolderReopensThroughItsBookmark) {
    fs::rename(folder / "Backups/Tandrel", folder / "Backups/Renamed");
    secrets.forget(id);
    relaunch();
    model->openRemembered(entry());
    finish();
    // Asked for by the name it was remembered under, opened where it is now.
    EXPECT_EQ(model->keyWantedFor(), "Tandrel");
    EXPECT_EQ(model->repositoryPath(), folder / "Backups/Renamed");
    model->setRecoveryKey(made.recoveryKey);
    model->open();
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(entry().path, folder / "Backups/Renamed");
}

TEST_F(RememberedTest, AKeptKeyThatNoLongerOpensItAsksForTheKeyOnceAndIsNotLeftInTheForm) {
    const auto other = create(folder / "other");
    secrets.save(other.recoveryKey, id);
    relaunch();
    model->openRemembered(entry());
    finish();
    // Asked for, with its own reason, rather than a failure whose Try Again fails alike.
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(model->keyWantedFor(), "Tandrel");
    EXPECT_EQ(model->keyWantedReason(),
              "The key kept in this computer's keyring no longer opens this backup.");
    EXPECT_EQ(model->recoveryKey(), "");
    // The right key typed opens it, takes the keyring's place and the reason goes.
    model->setRecoveryKey(made.recoveryKey);
    model->open();
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->keyWantedReason(), std::nullopt);
    EXPECT_EQ(secrets.secret(id), made.recoveryKey);
}

TEST_F(RememberedTest, ReopeningOpensTheFolderEvenAfterABucketWasChosen) {
    model->setOpenTarget(model::OpenTarget::objectStore(
        {{"https://s3.example.org", "bucket", "r", "", true}, {"AKID", "secret", std::nullopt}}));
    model->openServices().remoteDestination =
        [](const model::OpenTarget&) -> std::shared_ptr<Destination> {
        throw std::runtime_error("no bucket here");
    };
    model->openRemembered(entry());
    finish();
    EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::folder);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
}

TEST_F(RememberedTest, RelocateRefusesFoldersThatAreNotThisBackupAndChangesNothing) {
    const auto before = remembered.all();
    fs::create_directories(folder / "plain");
    const auto other = create(folder / "other");
    fs::create_directories(folder / "garbled");
    std::ofstream(folder / "garbled/tandrel.repo") << "not a configuration";
    struct Case {
        std::string folder;
        std::string sentence;
    };
    const Case cases[] = {
        {folder / "plain", "That folder does not hold a Tandrel backup."},
        {folder / "missing", "That folder does not hold a Tandrel backup."},
        {folder / "garbled", "That folder does not hold a Tandrel backup."},
        {folder / "other", "That folder holds a different backup."},
    };
    for (const Case& refused : cases) {
        EXPECT_EQ(model->relocate(entry(), refused.folder), refused.sentence) << refused.folder;
        EXPECT_EQ(remembered.all(), before);
    }
    // Only looked at: no tmp was made in the plain folder, the missing one stays missing.
    EXPECT_FALSE(fs::exists(folder / "plain/tmp"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(RememberedTest, RelocateFollowsTheMovedBackupAndReopensIt) {
    fs::rename(folder / "Backups/Tandrel", folder / "Moved");
    fs::create_directories(folder / "Backups/Tandrel");  // a different folder now has the name
    relaunch();
    EXPECT_EQ(model->relocate(entry(), folder / "Moved"), std::nullopt);
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->repositoryPath(), folder / "Moved");
    EXPECT_EQ(entry().path, folder / "Moved");
    EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::folder);

    // The folder it already names is accepted too.
    EXPECT_EQ(model->relocate(entry(), folder / "Moved"), std::nullopt);
    finish();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
}

// The stored schedule stands for the place it was kept at and for no other: a record kept
// before the place was stands for the place opened last, the newest entry; one whose place
// cannot be read, or names no remembered entry, stands for none.
TEST_F(RememberedTest, StandingReadsTheStoredScheduleOfItsOwnPlace) {
    const Date now = clock.now();
    EXPECT_EQ(model->standing(entry(), now), model->timing().schedule().standing(now));
    // Another place of the same backup, opened a day before.
    const RememberedBackup newest = entry();
    RememberedBackup older = newest;
    older.path = folder / "Elsewhere";
    older.lastOpened = newest.lastOpened.addingTimeInterval(-86'400);
    older.volume.reset();
    older.backupBookmark.reset();
    remembered.remember(older);
    ASSERT_EQ(remembered.all(), (std::vector<RememberedBackup>{newest, older}));

    const std::string newestPlace = model::BackupFolders::standardized(newest.path);
    const std::string olderPlace = model::BackupFolders::standardized(older.path);
    struct Case {
        std::string record;
        JSON place;  // the record's own fields beside the schedule's
        bool newestStands;
        bool olderStands;
    };
    const std::vector<Case> cases = {
        {"kept before places were", JSON::object(), true, false},
        {"of the newest place", {{"place", newestPlace}}, true, false},
        {"of the older place", {{"place", olderPlace}}, false, true},
        {"of a server named as the folder",
         {{"place", newestPlace}, {"placeOnServer", true}},
         false,
         false},
        {"of a place forgotten since", {{"place", folder / "Gone"}}, false, false},
        {"of a huge place", {{"place", newestPlace + std::string(1 << 20, 'x')}}, false, false},
        {"of a place that is no text", {{"place", 42}}, false, false},
        {"of a place given as a list", {{"place", JSON::array({newestPlace})}}, false, false},
        {"of a server mark that is no yes or no",
         {{"place", newestPlace}, {"placeOnServer", "yes"}},
         false,
         false},
    };
    const JSON schedule = SettingsJSON::encoding().encode(model->timing().schedule());
    const auto expected = model->timing().schedule().standing(now);
    for (const Case& record : cases) {
        JSON stored = schedule;
        stored.update(record.place);
        defaults.set("schedule." + id, stored);
        EXPECT_EQ(model->standing(newest, now),
                  record.newestStands ? std::optional(expected) : std::nullopt)
            << record.record;
        EXPECT_EQ(model->standing(older, now),
                  record.olderStands ? std::optional(expected) : std::nullopt)
            << record.record;
    }

    RememberedBackup unknown = entry();
    unknown.repositoryID = "elsewhere";
    EXPECT_EQ(model->standing(unknown, now), std::nullopt);
    defaults.set("schedule.elsewhere", JSON("garbage"));
    EXPECT_EQ(model->standing(unknown, now), std::nullopt);
}

// A bucket opens without a folder, and is remembered by its place and name with its keys
// in the keyring, never in the settings; the next run reopens it from there. An entry
// whose place or keys cannot be read is refused with a sentence and never taken for a
// folder; forgetting it takes its keys too.
TEST_F(BackupsTest, ABucketOpensWithoutAFolderAndIsRememberedByItsPlace) {
    // A repository in the "bucket", with a recovery key file.
    const auto bucket = std::make_shared<InMemoryDestination>();
    RepositoryID::Bytes idBytes{};
    idBytes.fill(0x5A);
    const RepositoryID repositoryID(idBytes);
    const RepositoryKeys keys = RepositoryKeys::generate(repositoryID);
    const RecoveryKey key = RecoveryKey::generate();
    const auto repository = Repository::create(bucket, keys, DeviceID(DeviceID::Bytes{1}), "1.0",
                                               std::nullopt, 2, clock.now().repositoryPrecision());
    repository->addKeyFile(KeyFile::wrap(keys.exportMasterKeyForWrapping(), key, repositoryID, "",
                                         clock.now().repositoryPrecision()));

    const S3Destination::Configuration configuration{"https://s3.example.org", "photos", "r", "mac",
                                                     true};
    std::optional<std::string> askedFor;
    model->openServices().remoteDestination = [&](const model::OpenTarget& target) {
        askedFor = target.summary();
        return bucket;
    };
    model->setRepositoryPath(folder / "some folder typed earlier");
    model->setOpenTarget(
        model::OpenTarget::objectStore({configuration, {"AKID", "secret", std::nullopt}}));
    model->setRecoveryKey(key.formatted());
    model->open();
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(askedFor, "photos/mac at s3.example.org");
    EXPECT_EQ(model->summary().repositoryID, repositoryID.hex());
    EXPECT_EQ(model->repositoryPath(), "");
    ASSERT_EQ(remembered.all().size(), 1u);
    const RememberedBackup entry = remembered.all().front();
    EXPECT_TRUE(entry.isOnServer());
    EXPECT_EQ(entry.path, "photos/mac at s3.example.org");
    EXPECT_EQ(entry.backupBookmark, std::nullopt);
    const std::string stored = defaults.value("rememberedBackups")->dump();
    EXPECT_NE(stored.find("s3.example.org"), std::string::npos);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(stored.find("AKID"), std::string::npos);
    ASSERT_EQ(model->locations().locations().size(), 1u);
    EXPECT_EQ(model->locations().locations()[0].path, "photos/mac at s3.example.org");
    EXPECT_EQ(secrets.secret(repositoryID.hex()), key.formatted());
    EXPECT_FALSE(fs::exists(folder / "some folder typed earlier"));

    // The next run: reopened from the bucket with the kept keys.
    model = quietModel();
    askedFor.reset();
    std::optional<S3Credentials> signedWith;
    model->openServices().remoteDestination = [&](const model::OpenTarget& target) {
        askedFor = target.summary();
        signedWith = target.objectStoreValues()->credentials;
        return bucket;
    };
    model->openRemembered(entry);
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(askedFor, "photos/mac at s3.example.org");
    EXPECT_EQ(signedWith, (S3Credentials{"AKID", "secret", std::nullopt}));
    EXPECT_EQ(model->summary().repositoryID, repositoryID.hex());

    // Places that cannot be read, or keys that are gone: a sentence, and no folder.
    RememberedBackup unreadable = entry;
    unreadable.server = "{\"webdav\": 5}";
    RememberedBackup noKeys = entry;
    noKeys.server = R"({"webdav":{"root":"https://dav.example.net/b/"}})";
    noKeys.path = "b at dav.example.net";
    const struct {
        RememberedBackup backup;
        std::string sentence;
    } refused[] = {
        {unreadable, "no longer say where this backup's server is"},
        {noKeys, "holds no login for “b at dav.example.net”"},
    };
    for (const auto& c : refused) {
        model = quietModel();
        askedFor.reset();
        model->openRemembered(c.backup);
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::failed) << c.backup.path;
        EXPECT_NE(model->phase().failure().find(c.sentence), std::string::npos)
            << model->phase().failure();
        EXPECT_EQ(askedFor, std::nullopt);
        EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::folder);
        EXPECT_FALSE(fs::exists(c.backup.path));
    }

    // Forgotten: its keys go with it, so the same entry no longer opens.
    model = quietModel();
    model->forgetRemembered(entry);
    EXPECT_TRUE(remembered.all().empty());
    // Removed from the keyring off the window's thread.
    finish();
    EXPECT_EQ(secrets.secret(repositoryID.hex()), std::nullopt);
    model->openRemembered(entry);
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    EXPECT_NE(model->phase().failure().find("holds no login"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::rememberedBackupsModelTests
