// Copies kept in step when the main location changes other than by a backup, through the
// model on real backups: its own removal of old backups, a WebDAV server that was down for
// a while, and keys added and removed. A folder copy and a copy on a real WebDAV server
// (lighttpd, whose served folder on disk is read to see what the server holds).
#include "app/model/keys/Keys.hpp"
#include "app/model/maintenance/Maintenance.hpp"
#include "app/model/schedule/SchedulingLoop.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/FolderContents.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/replicate/Replicator.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <unordered_map>

namespace tandrel::testing::copiesInStepTests {
namespace {

namespace fs = std::filesystem;
using Location = model::Locations::Location;
using State = Location::State;

constexpr double hour = 3600;
constexpr double week = 604800;

// The backup in `folder`, opened only to read, with a recovery key or a passphrase.
std::shared_ptr<Repository> openedAt(const std::string& folder, const std::string& secret,
                                     bool isPassphrase = false) {
    const auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder, std::nullopt,
        LocalFolderDestination::Preparation::readingOnly);
    const DeviceID device(DeviceID::Bytes{7});
    auto unlocked = isPassphrase
                        ? Repository::unlock(destination, std::string_view(secret), device, "test",
                                             std::nullopt, Repository::Access::readOnly)
                        : Repository::unlock(destination, RecoveryKey(secret), device, "test",
                                             std::nullopt, Repository::Access::readOnly);
    return unlocked.repository;
}

bool opens(const std::string& folder, const std::string& secret, bool isPassphrase = false) {
    try {
        (void)openedAt(folder, secret, isPassphrase);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct StillPower final : model::PowerSource {
    PowerConditions::State current() const override { return {false, std::nullopt, false, false}; }
};
struct NoIdleReading final : model::IdleSource {
    std::optional<double> secondsSinceInput() const override { return std::nullopt; }
};

class CopiesInStep : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        prepareModel();
        if (!server.problem().empty()) GTEST_SKIP() << server.problem();
        server.makePlace("Copy");
        backUpAndNote({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    }

    // Every folder of the scratch area is on one plain disk of this computer.
    void prepareModel() override {
        everyFolderOnTheSystemDisk();
        // A server that is down is tried again as often as a person's would be, with
        // waits of milliseconds instead of seconds.
        model->locations().services().serverRetries.firstWait = std::chrono::milliseconds(20);
    }

    model::Locations& locations() { return model->locations(); }

    void waitForCopies() {
        ASSERT_TRUE(
            waitUntil([&] { return locations().running() == 0 && !locations().isWorking(); },
                      std::chrono::seconds(120)));
    }

    const Location* named(const std::string& path) {
        for (const auto& location : locations().locations())
            if (location.path == path) return &location;
        return nullptr;
    }

    // A folder copy and a copy on the server, both filled.
    void addBothCopies() {
        model->addLocation(folderCopy);
        waitForCopies();
        model->addWebDAV(webdav, WebDAVFolderServer::username, WebDAVFolderServer::password);
        waitForCopies();
        ASSERT_NE(named(folderCopy), nullptr) << locations().lastMessage().value_or("");
        ASSERT_NE(named(webdav.label()), nullptr) << locations().lastMessage().value_or("");
        ASSERT_EQ(named(folderCopy)->state, State::current());
        ASSERT_EQ(named(webdav.label())->state, State::current());
    }

    // The backup in the main folder as another computer opens it to write.
    std::shared_ptr<Repository> anotherComputer() {
        const auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "backup",
            std::nullopt, LocalFolderDestination::Preparation::preparing);
        DeviceID::Bytes otherBytes{};
        otherBytes.fill(0x42);
        return Repository::open(destination, model->repository()->keys(), DeviceID(otherBytes),
                                "test", std::nullopt, Repository::Access::readWrite)
            .repository;
    }

    // That computer backs up a folder of its own with one new file, an hour on.
    void backUpElsewhere(Repository& other, const std::string& file) {
        const std::string theirs = folder / "Theirs";
        fs::create_directories(theirs);
        std::ofstream(fs::path(theirs) / file) << file;
        clock.set(clock.now().addingTimeInterval(hour));
        RepositoryBackupTarget target(other);
        (void)BackupCoordinator(ReconciliationPolicy::standard, clock)
            .run(theirs, SnapshotSource::Kind::folder, target, "Elsewhere", {});
    }

    void updateCopiesFrom(Repository& other, const std::vector<std::string>& copies) {
        for (const std::string& copy : copies) {
            const auto to = locations().destination(*named(copy));
            ASSERT_TRUE(Replicator().replicate(other, *to, other.keys()).isCurrent) << copy;
        }
    }

    // One pass's reading of the stored head, waited for.
    void follow() {
        model->followStoredHead();
        ASSERT_TRUE(waitUntil([&] { return model->errandsRunning() == 0; }));
    }

    // Backs the source up as it is after the change, and keeps what it held then.
    void backUpAndNote(const std::map<std::string, std::string>& files) {
        const SnapshotID id = backUp(files);
        held[id] = contentsOf(source);
    }

    // The real backup run, as the schedule starts it, with the copies it updates.
    void scheduledBackup(const std::string& file) {
        std::ofstream(fs::path(source) / file) << file;
        clock.set(clock.now().addingTimeInterval(hour));
        model->startBackup();
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(120)));
        waitForCopies();
        ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    }

    std::vector<SnapshotID> primaryBackups() {
        std::vector<SnapshotID> ids;
        for (const auto& snapshot : model->summary().snapshots)
            ids.push_back(snapshot.id);
        return ids;
    }

    std::string webdavFolder() const { return server.folder() + "/dav/Copy"; }

    // Restores the backup from `from` into a fresh folder: whole, and as it was backed up.
    void expectRestores(Repository& from, const SnapshotID& id, const std::string& where) {
        const std::string into = folder / ("restored-" + std::to_string(++restores));
        fs::create_directories(into);
        EXPECT_TRUE(RestoreCoordinator().restore(id, from, into, RestoreSelection{}).isComplete())
            << where;
        EXPECT_EQ(contentsOf(into), held[id]) << where;
    }
    int restores = 0;

    LighttpdTestServer server;
    std::string folderCopy = folder / "Copies/Folder";
    WebDAVDestination::Configuration webdav{server.root("Copy/")};
    std::unordered_map<SnapshotID, Contents> held;
};

TEST_F(CopiesInStep, AfterThePruneEveryCopyTakesTheNextUpdateAndEveryKeptBackupRestoresFromIt) {
    for (int i = 1; i <= 3; ++i) {
        clock.set(clock.now().addingTimeInterval(hour));
        backUpAndNote(
            {{"day" + std::to_string(i) + ".txt",
              std::string(static_cast<std::size_t>(3000 * i), static_cast<char>('a' + i))}});
    }
    ASSERT_EQ(model->summary().snapshots.size(), 4u);
    addBothCopies();
    const std::vector<std::string> copies{folderCopy, webdav.label()};

    // A rule, its plan, a week, and the removal.
    model->maintenance().chooseRetention(RetentionPolicy::lastN(2));
    finish();
    model->maintenance().planPrune();
    finish();
    clock.set(clock.now().addingTimeInterval(week + hour));
    model->maintenance().carryOutPrune();
    finish();
    ASSERT_TRUE(model->maintenance().pruneSummary());
    ASSERT_EQ(model->maintenance().pruneSummary()->rfind("Removed 2 backups", 0), 0u)
        << *model->maintenance().pruneSummary();
    ASSERT_EQ(model->summary().snapshots.size(), 2u);

    // The copies still name the two let go: none reads current or counts, and not after
    // a start either.
    for (const auto& copy : copies) {
        EXPECT_NE(named(copy)->state, State::current()) << copy;
    }
    EXPECT_EQ(locations().confirmedCopies(true), 1);
    model.reset();
    restart();
    waitForCopies();
    for (const auto& copy : copies) {
        EXPECT_NE(named(copy)->state, State::current()) << copy;
    }
    EXPECT_EQ(locations().confirmedCopies(true), 1);

    // A check finds them out of step, not holding backups the main location never had.
    model->checkLocations();
    waitForCopies();
    for (const auto& copy : copies) {
        EXPECT_EQ(named(copy)->state.kind(), State::Kind::behind) << named(copy)->sentence();
        EXPECT_EQ(named(copy)->sentence(), "Waiting for its next update");
    }

    // A backup and Update All bring both in step.
    clock.set(clock.now().addingTimeInterval(hour));
    backUpAndNote({{"after.txt", "made after the removal"}});
    model->updateLocations(true);
    waitForCopies();
    EXPECT_TRUE(std::regex_match(locations().lastMessage().value_or(""),
                                 std::regex("Copied 1 backup \\(.+\\)\\. Followed the removal "
                                            "of 2 backups\\.")))
        << locations().lastMessage().value_or("");
    for (const auto& copy : copies) {
        EXPECT_EQ(named(copy)->state, State::current()) << named(copy)->sentence();
    }
    EXPECT_EQ(locations().confirmedCopies(true), 3);

    // Each copy lists exactly the main location's backups, and every one of them comes
    // back from it whole.
    const auto kept = primaryBackups();
    ASSERT_EQ(kept.size(), 3u);
    for (const std::string& at : {folderCopy, webdavFolder()}) {
        const auto copy = openedAt(at, recoveryKey);
        EXPECT_EQ(copy->snapshotIDs(), kept) << at;
        for (const SnapshotID& id : kept) {
            const std::string into = folder / ("restored-" + id.value().uuidString());
            fs::remove_all(into);
            fs::create_directories(into);
            const auto result = RestoreCoordinator().restore(id, *copy, into, RestoreSelection{});
            EXPECT_TRUE(result.isComplete()) << at;
            EXPECT_EQ(contentsOf(into), held[id]) << at;
        }
    }

    // The next Update All has nothing to do, and says so.
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(locations().lastMessage(), "Everything was already up to date.");
}

TEST_F(CopiesInStep, AServerDownForOneBackupIsUpdatedByTheNextBackupAndPassWithNoClick) {
    model->addSource(source);
    addBothCopies();
    const auto onServer = [&] { return openedAt(webdavFolder(), recoveryKey)->snapshotIDs(); };

    // Down for one backup: not reachable now, and never called up to date.
    server.stop();
    scheduledBackup("while-down.txt");
    EXPECT_EQ(named(webdav.label())->state.kind(), State::Kind::notReachable)
        << named(webdav.label())->sentence();
    EXPECT_EQ(named(webdav.label())->sentence(),
              "Could not connect to the server. Nothing stored there was found damaged; try "
              "again later.");
    EXPECT_EQ(named(folderCopy)->state, State::current());
    EXPECT_TRUE(std::regex_match(
        locations().lastMessage().value_or(""),
        std::regex(
            "Copied 1 backup \\(.+\\)\\. 1 copy could not be updated\\. The list says why\\.")))
        << locations().lastMessage().value_or("");
    EXPECT_EQ(locations().confirmedCopies(true), 2);

    // Back, and the program started again: the next backup reaches it with no click.
    ASSERT_TRUE(server.start()) << server.problem();
    model.reset();
    restart();
    scheduledBackup("after-restart.txt");
    EXPECT_EQ(named(webdav.label())->state, State::current()) << named(webdav.label())->sentence();
    EXPECT_EQ(onServer(), primaryBackups());
    EXPECT_EQ(locations().confirmedCopies(true), 3);

    // Down for another backup and back: a pass of the schedule, with no backup of its
    // own, brings it up to date.
    server.stop();
    scheduledBackup("down-again.txt");
    ASSERT_EQ(named(webdav.label())->state.kind(), State::Kind::notReachable);
    ASSERT_TRUE(server.start()) << server.problem();
    StillPower power;
    NoIdleReading idle;
    model::SchedulingActions actions;
    actions.backUp = [] {};
    actions.post = [](const Notifications::Event&) {};
    actions.verify = [](Verification::Depth, std::function<void()> finished) { finished(); };
    model::SchedulingLoop loop(*model, power, idle, actions, std::nullopt);
    bool passed = false;
    loop.pass([&] { passed = true; });
    ASSERT_TRUE(waitUntil([&] { return passed; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    waitForCopies();
    EXPECT_EQ(named(webdav.label())->state, State::current()) << named(webdav.label())->sentence();
    EXPECT_EQ(onServer(), primaryBackups());
}

TEST_F(CopiesInStep, ANewRecoveryKeyAndARemovedPassphraseReachEveryCopyAtOnce) {
    const std::string passphrase = "correct horse battery staple";
    const std::string locked = folder / "locked";
    recoveryKey = create(locked, passphrase).recoveryKey;
    openFolder(locked, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    prepareModel();
    backUp({{"letter.txt", "dear ann"}});
    addBothCopies();
    const std::vector<std::string> copies{folderCopy, webdavFolder()};
    for (const auto& at : copies)
        ASSERT_TRUE(opens(at, passphrase, true)) << at;

    // The key check's replacement key, then the passphrase removed.
    model->keys().makeReplacementKey();
    finish();
    ASSERT_TRUE(model->keys().replacementKey());
    const std::string newKey = *model->keys().replacementKey();
    model->keys().loadKeyFiles();
    finish();
    std::optional<KeyFile> passphraseFile;
    for (const auto& file : model->keys().keyFiles())
        if (file.method == KeyFile::Method::passphrase) passphraseFile = file;
    ASSERT_TRUE(passphraseFile);
    model->keys().removeKey(*passphraseFile);
    finish();
    ASSERT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    ASSERT_FALSE(opens(locked, passphrase, true));

    // Before any Update All: every copy opens with the new key and refuses the passphrase.
    waitForCopies();
    for (const auto& at : copies) {
        EXPECT_TRUE(opens(at, newKey)) << at;
        EXPECT_FALSE(opens(at, passphrase, true)) << at;
    }
    EXPECT_EQ(named(folderCopy)->state, State::current());
    EXPECT_EQ(named(webdav.label())->state, State::current());
    EXPECT_EQ(locations().confirmedCopies(true), 3);
    for (const auto& said : model->keys().removalOnCopies())
        EXPECT_NE(said.find("removed there too"), std::string::npos) << said;
}

// The main backup's folder put back from what it held a week earlier (a tar, a disk
// image, a sync tool), then started again and again with the schedule's backups.
TEST_F(CopiesInStep, AMainBackupPutBackFromAnOlderCopyOfItselfKeepsEveryVersionOfEachCopy) {
    model->addSource(source);
    addBothCopies();
    const std::vector<std::string> copies{folderCopy, webdav.label()};
    const fs::path backup = folder / "backup";
    const fs::path aside = folder / "backup-a-week-ago";
    model.reset();
    fs::copy(backup, aside, fs::copy_options::recursive);
    restart();
    for (const char* file : {"monday.txt", "tuesday.txt"}) {
        scheduledBackup(file);
        held[primaryBackups().back()] = contentsOf(source);
    }
    const auto newest = primaryBackups();
    ASSERT_EQ(newest.size(), 3u);
    const std::vector<SnapshotID> onlyOnCopies(newest.begin() + 1, newest.end());

    model.reset();
    fs::remove_all(backup);
    fs::copy(aside, backup, fs::copy_options::recursive);
    restart();
    waitForCopies();
    ASSERT_EQ(primaryBackups().size(), 1u);
    const auto saysRollBack = [&](const std::string& when) {
        for (const auto& copy : copies) {
            EXPECT_EQ(named(copy)->state, State::primaryOlder(2))
                << when << named(copy)->sentence();
        }
        const auto headline = model::ModelStatus::headline(*model).text;
        EXPECT_EQ(headline.rfind("This backup is older than its copy at ", 0), 0u)
            << when << ": " << headline;
        EXPECT_EQ(locations().confirmedCopies(true), 1) << when;
    };
    saysRollBack("at the start");

    // A week of starts and scheduled backups: the main counter passes the copies', yet
    // each copy still lists and restores every version it holds.
    for (int day = 1; day <= 7; ++day) {
        clock.set(clock.now().addingTimeInterval(86400));
        model.reset();
        restart();
        scheduledBackup("day" + std::to_string(day) + ".txt");
        held[primaryBackups().back()] = contentsOf(source);
        saysRollBack("day " + std::to_string(day));
    }
    for (const std::string& at : {folderCopy, webdavFolder()}) {
        const auto copy = openedAt(at, recoveryKey);
        EXPECT_EQ(copy->snapshotIDs(), newest) << at;
        for (const SnapshotID& id : onlyOnCopies)
            expectRestores(*copy, id, at);
    }

    // Brought back from the server's copy: the main backup lists every version, and both
    // copies follow it again.
    model->bringBackFrom(*named(webdav.label()));
    finish();
    waitForCopies();
    EXPECT_EQ(locations().lastMessage(),
              "Brought back 2 backups from " + named(webdav.label())->title() + ".");
    const auto all = primaryBackups();
    ASSERT_EQ(all.size(), 10u);
    for (const auto& copy : copies) {
        EXPECT_EQ(named(copy)->state, State::current()) << named(copy)->sentence();
    }
    model.reset();
    restart();
    waitForCopies();
    for (const std::string& at : {std::string(folder / "backup"), folderCopy, webdavFolder()}) {
        const auto opened = openedAt(at, recoveryKey);
        EXPECT_EQ(opened->snapshotIDs(), all) << at;
        for (const SnapshotID& id : all)
            expectRestores(*opened, id, at);
    }
}

TEST_F(CopiesInStep, OneMissingSnapshotRecordOpensTheRestAndComesBackFromACopy) {
    for (const char* day : {"two", "three"}) {
        clock.set(clock.now().addingTimeInterval(hour));
        backUpAndNote({{std::string(day) + ".txt", day}});
    }
    model->addSource(source);
    addBothCopies();
    const SnapshotID lost = primaryBackups()[1];
    const std::string record = RepositoryLayout::snapshot(lost).description();
    const auto onServer = contentsOf(webdavFolder()).at(record);
    model.reset();
    fs::remove(fs::path(folder / "backup") / record);
    restart();
    waitForCopies();

    // Open, the missing one named with the ways on, the rest listed and restoring.
    EXPECT_EQ(model->summary().unreadableRecords, std::vector<SnapshotID>{lost});
    const auto said = model::ModelStatus::missingRecordsSentence(model->summary());
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(record), std::string::npos) << *said;
    const auto rest = primaryBackups();
    ASSERT_EQ(rest.size(), 2u);
    for (const SnapshotID& id : rest)
        expectRestores(*model->repository(), id, "the main backup");
    // Backups go on, and nothing is written over the copies' record meanwhile.
    scheduledBackup("meanwhile.txt");
    EXPECT_EQ(contentsOf(webdavFolder()).at(record), onServer);
    EXPECT_TRUE(fs::exists(fs::path(folderCopy) / record));

    model->bringBackFrom(*named(webdav.label()));
    finish();
    waitForCopies();
    EXPECT_EQ(locations().lastMessage(),
              "Brought back the record of 1 backup from " + named(webdav.label())->title() + ".");
    EXPECT_EQ(contentsOf(folder / "backup").at(record), onServer);
    model.reset();
    restart();
    EXPECT_TRUE(model->summary().unreadableRecords.empty());
    EXPECT_EQ(model::ModelStatus::missingRecordsSentence(model->summary()), std::nullopt);
    ASSERT_EQ(primaryBackups().size(), 4u);
    EXPECT_EQ(primaryBackups()[1], lost);
    expectRestores(*model->repository(), lost, "the main backup");
}

// Another computer backs up into the main location while this window is open, and brings
// the copies up to date itself, or does not: each copy then reads what it holds against
// the new head, current when it holds every backup the main names, never "waiting" for
// an update it does not need; and one the other computer left alone is behind.
TEST_F(CopiesInStep, AfterAnotherComputersBackupEachCopyReadsWhatItHoldsAgainstTheMain) {
    addBothCopies();
    const std::vector<std::string> copies{folderCopy, webdav.label()};
    const auto other = anotherComputer();

    struct Case {
        const char* what;
        bool copiesUpdated;
        State::Kind expected;
        std::int64_t backupsBehind;
    };
    for (const Case& step : {Case{"updated by the other computer", true, State::Kind::current, 0},
                             Case{"left by the other computer", false, State::Kind::behind, 1}}) {
        SCOPED_TRACE(step.what);
        backUpElsewhere(*other, step.what);
        if (step.copiesUpdated) updateCopiesFrom(*other, copies);
        const std::size_t before = model->summary().snapshots.size();
        follow();
        ASSERT_EQ(model->summary().snapshots.size(), before + 1);
        for (const std::string& copy : copies) {
            EXPECT_EQ(named(copy)->state.kind(), step.expected)
                << copy << ": " << named(copy)->sentence();
            EXPECT_EQ(named(copy)->state.snapshots(), step.backupsBehind) << copy;
        }
        EXPECT_EQ(locations().confirmedCopies(true), step.copiesUpdated ? 3 : 1);
    }
}

// The other computer writes the main location's head first and updates the copies after,
// still under its lock, so a pass can look at the copies in between and find them behind:
// they are looked at again once that lock is gone, and read current, not behind until
// this computer's own next backup.
TEST_F(CopiesInStep, ACopyTheOtherComputerUpdatesAfterAPassLookedReadsCurrentOnceItsLockIsGone) {
    addBothCopies();
    const std::vector<std::string> copies{folderCopy, webdav.label()};
    const auto other = anotherComputer();
    backUpElsewhere(*other, "new there");
    (void)other->claimWriting("Elsewhere", clock.now());
    ASSERT_TRUE(
        fs::exists(fs::path(folder / "backup") / RepositoryLayout::lockFile().description()));
    follow();
    for (const std::string& copy : copies)
        ASSERT_EQ(named(copy)->state.kind(), State::Kind::behind) << copy;

    updateCopiesFrom(*other, copies);
    follow();  // the lock still stands: nothing is read but whether it does
    for (const std::string& copy : copies)
        EXPECT_EQ(named(copy)->state.kind(), State::Kind::behind) << copy;

    other->releaseWriting();
    follow();
    for (const std::string& copy : copies)
        EXPECT_EQ(named(copy)->state.kind(), State::Kind::current)
            << copy << ": " << named(copy)->sentence();
    EXPECT_EQ(locations().confirmedCopies(true), 3);
}

// A copy holding every backup is up to date after a start, though the newest backup was
// dated by a clock a day ahead of this computer's, as another computer's may be: what a
// copy holds is judged by the backups it was found holding, never by dates. One that
// lacks a backup made where this run did not see it is never called up to date.
TEST_F(CopiesInStep, ACopyHoldingEveryBackupIsUpToDateAfterAStartWhateverClockDatedTheNewest) {
    addBothCopies();
    const Date here = clock.now();
    clock.set(here.addingTimeInterval(86'400));
    backUpAndNote({{"c.txt", "charlie"}});
    clock.set(here.addingTimeInterval(600));
    model->updateLocations(true);
    waitForCopies();
    ASSERT_EQ(named(folderCopy)->state, State::current());
    ASSERT_EQ(named(webdav.label())->state, State::current());

    for (int start = 0; start < 2; ++start) {
        clock.set(clock.now().addingTimeInterval(600));
        restart();
        waitForCopies();
        for (const std::string& copy : {folderCopy, webdav.label()}) {
            ASSERT_NE(named(copy), nullptr) << copy;
            EXPECT_EQ(named(copy)->state, State::current())
                << copy << ": " << named(copy)->sentence();
        }
        // The main location and both copies.
        EXPECT_EQ(locations().confirmedCopies(true), 3);
    }

    backUpAndNote({{"d.txt", "delta"}});
    restart();
    waitForCopies();
    for (const std::string& copy : {folderCopy, webdav.label()}) {
        ASSERT_NE(named(copy), nullptr) << copy;
        EXPECT_EQ(named(copy)->state.kind(), State::Kind::behind)
            << copy << ": " << named(copy)->sentence();
        EXPECT_EQ(named(copy)->state.snapshots(), 1) << copy;
    }
}

}  // namespace
}  // namespace tandrel::testing::copiesInStepTests
