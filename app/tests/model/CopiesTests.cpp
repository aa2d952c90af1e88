// The copy locations of an open backup in a scratch folder: their sentences, the saved
// list, adding folders, checking and updating in order, drives that are not plugged in,
// and results that arrive after the list has changed.
#include "app/model/copies/UpdateTotals.hpp"
#include "app/model/keys/Keys.hpp"
#include "app/model/looking/Restoring.hpp"
#include "app/model/maintenance/Maintenance.hpp"
#include "app/model/schedule/SchedulingLoop.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/FolderContents.hpp"
#include "app/tests/support/MaintenanceFixture.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/policy/WorkConditions.hpp"
#include "core/util/Hex.hpp"
#include "core/wording/Phrasing.hpp"
#include "object-storage/s3/S3Credentials.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/system/LocalExclusion.hpp"
#include "repository/Repository.hpp"
#include "repository/replicate/CopyWriting.hpp"
#include "repository/replicate/Replicator.hpp"
#include "storage/KeyringSecretStore.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/KeyringSession.hpp"
#include "transfer/testing/InProcessDiscovery.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>

namespace tandrel::model {
// States read as their sentences in a failure.
void PrintTo(const Locations::Location::State& state, std::ostream* out) {
    *out << state.sentence();
}
}  // namespace tandrel::model

namespace tandrel::testing::copiesTests {
namespace {

namespace fs = std::filesystem;
using Location = model::Locations::Location;
using State = Location::State;

// How many backups a folder holds, as their files there say.
std::size_t backupsIn(const std::string& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/snapshots", error))
        if (entry.is_regular_file()) ++count;
    return count;
}

class CopiesTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        backUp({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
        prepareModel();
    }

    // Every folder of the scratch area is on one plain disk of this computer, unless the
    // test reads the volumes as the system does.
    void prepareModel() override {
        if (systemVolumes) {
            locations().services().readVolume = nullptr;
            locations().services().mountedVolumes = nullptr;
            return;
        }
        everyFolderOnTheSystemDisk();
    }

    model::Locations& locations() { return model->locations(); }
    std::string repositoryID() const { return model->summary().repositoryID; }

    void waitForCopies() {
        ASSERT_TRUE(
            waitUntil([&] { return locations().running() == 0 && !locations().isWorking(); },
                      std::chrono::seconds(60)));
    }

    const Location* named(const std::string& path) {
        for (const auto& location : locations().locations())
            if (location.path == path) return &location;
        return nullptr;
    }

    // The remembered entry of the place at `path`.
    RememberedBackup at(const std::string& path) const {
        for (const auto& backup : remembered.all())
            if (backup.path == path) return backup;
        ADD_FAILURE() << path << " is not remembered";
        return RememberedBackup{};
    }

    // A copy in `path` as adding it makes one, taken off the list again for the test to
    // list as it wants.
    Location madeCopy(const std::string& path) {
        model->addLocation(path);
        waitForCopies();
        const Location* added = named(path);
        EXPECT_NE(added, nullptr) << locations().lastMessage().value_or("");
        if (!added) return Location::folder(path);
        Location made = *added;
        locations().remove(made);
        return made;
    }

    // Every place of the backup, opened in turn: each version restored from it, and the
    // files that came back counted, per place.
    std::map<std::string, std::size_t> restoredFromEachPlace(
        const std::vector<std::string>& places) {
        std::map<std::string, std::size_t> files;
        for (const auto& place : places) {
            openFolder(place, recoveryKey);
            EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open) << place << failure();
            const fs::path into = folder / "restored" / fs::path(place).filename();
            fs::create_directories(into);
            for (const auto& snapshot : model->summary().snapshots) {
                model->restoring().restore(snapshot.id, into);
                finish();
                EXPECT_TRUE(model->restoring().restoreOutcome() &&
                            model->restoring().restoreOutcome()->didEverythingCome)
                    << place;
            }
            std::size_t& count = files[place];
            for (const auto& entry : fs::recursive_directory_iterator(into))
                if (entry.is_regular_file()) ++count;
        }
        return files;
    }

    // A copy in `path` listed as one backup behind the main location, as a backup made
    // while its update had not run yet leaves it; how many backups it holds.
    std::size_t copyOneBackupBehind(const std::string& path) {
        auto made = madeCopy(path);
        made.state = State::behind(1, 0);
        backUp({{"c.txt", "charlie"}});
        locations().setLocations({locations().locations()[0], made});
        return backupsIn(path);
    }

    static bool isEmptyFolder(const std::string& path) {
        return fs::is_directory(path) && fs::is_empty(path);
    }

    bool systemVolumes = false;
};

// What one update said over two copies: the same key removed from each is one key, the
// same backups sent to each are those backups once, and a removal they followed is said.
TEST(LocationWording, AnUpdateOfSeveralCopiesCountsEachBackupAndKeyOnceAndSaysWhatTheyLetGo) {
    ReplicationReport oneKey;
    oneKey.keysRemoved = 1;
    ReplicationReport threeBackups{2, 12'000, 0, true, {}, false, 3, 0};
    // A copy brought in step with the main backup's removal changed, though nothing was
    // copied to it.
    ReplicationReport twoLetGo;
    twoLetGo.isCurrent = true;
    twoLetGo.snapshotsLetGo = 2;
    const struct {
        std::vector<ReplicationReport> reports;
        std::string said;
    } cases[] = {
        {{oneKey, oneKey}, "Removed a key that no longer opens the backup."},
        {{threeBackups, threeBackups},
         "Copied 3 backups (4 pieces, " + Phrasing::bytes(24'000) + ")."},
        {{twoLetGo, twoLetGo}, "Followed the removal of 2 backups."},
        {{threeBackups, twoLetGo},
         "Copied 3 backups (2 pieces, " + Phrasing::bytes(12'000) +
             "). Followed the removal of 2 backups."},
    };
    for (const auto& c : cases) {
        model::UpdateTotals totals;
        for (const auto& report : c.reports)
            totals.add(report);
        EXPECT_EQ(totals.sentence(), c.said);
    }
}

TEST(LocationWording, StatesTitlesAndSubtitles) {
    EXPECT_EQ(State::behind(1, 0).sentence(), "1 backup behind");
    EXPECT_EQ(State::behind(3, 2048).sentence(),
              "3 backups behind, " + Phrasing::bytes(2048) + " to copy");
    const std::vector<std::pair<State, std::string>> sentences = {
        {State::primary(), "This is where backups are written"},
        {State::current(), "Current"},
        {State::unknown(), "Not checked yet"},
        {State::empty(), "Nothing copied here yet"},
        {State::foreign(), "A different backup is stored here"},
        {State::notReachable("Blue is not connected."), "Blue is not connected."},
        {State::failed("2 pieces could not be copied"), "2 pieces could not be copied"},
        {model::Locations::state(DestinationStatus::ahead(2)),
         "The main backup is older than this copy, which holds 2 backups it lacks"},
        {model::Locations::state(DestinationStatus::ahead(0)),
         "The main backup is older than this copy"},
        {model::Locations::state(ReplicationReport{0, 0, 0, false, {}, true}), "1 backup behind"},
    };
    for (const auto& [state, sentence] : sentences)
        EXPECT_EQ(state.sentence(), sentence);

    auto folder = Location::folder("/media/ann/Blue/Backups");
    EXPECT_EQ(folder.title(), "Backups");
    EXPECT_EQ(folder.subtitle(), "/media/ann/Blue/Backups");
    EXPECT_FALSE(folder.isRemote());
    Location bucket;
    bucket.objectStore =
        S3Destination::Configuration{"https://s3.example.org", "photos", "eu", "", true};
    EXPECT_EQ(bucket.title(), "photos");
    bucket.objectStore->prefix = "mac";
    EXPECT_EQ(bucket.title(), "photos/mac");
    EXPECT_EQ(bucket.subtitle(), "s3.example.org");
    Location server;
    server.webdav =
        WebDAVDestination::Configuration{"https://dav.example.org/files/Tandrel%20Copy"};
    EXPECT_EQ(server.title(), "Tandrel Copy");
    EXPECT_EQ(server.subtitle(), "dav.example.org");
    Location mac;
    mac.mac = PairedComputer{"Studio"};
    EXPECT_EQ(mac.title(), "Studio");
    EXPECT_EQ(mac.subtitle(), "Another computer on this network");
    EXPECT_TRUE(mac.isRemote() && server.isRemote() && bucket.isRemote());
}

TEST_F(CopiesTest, NothingSavedListsThePrimaryOnly) {
    ASSERT_EQ(locations().locations().size(), 1u);
    const Location& primary = locations().locations()[0];
    EXPECT_TRUE(primary.isPrimary());
    EXPECT_EQ(primary.sentence(), "This is where backups are written");
    EXPECT_EQ(locations().confirmedCopies(false), 0);
    EXPECT_EQ(locations().confirmedCopies(true), 1);
}

TEST_F(CopiesTest, AnEmptyFolderIsFilledKeptAndRefusedTheSecondTime) {
    const std::string copy = folder / "Copies/First";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_TRUE(locations().lastMessage());
    EXPECT_TRUE(
        std::regex_match(*locations().lastMessage(), std::regex("Copied [0-9]+ pieces?, .+\\.")))
        << *locations().lastMessage();
    EXPECT_FALSE(locations().lastFailed());
    ASSERT_NE(named(copy), nullptr);
    const Location added = *named(copy);
    EXPECT_EQ(added.state, State::current());
    EXPECT_TRUE(added.lastSyncedAt && added.lastCurrentAt);
    EXPECT_EQ(locations().confirmedCopies(true), 2);

    // The same place again, written however it is written, is refused at once.
    const std::string primary = folder / "backup";
    for (const std::string& again : {copy, primary + "/", primary + "/inside",
                                     std::string(folder.path()), primary + "/../backup"}) {
        locations().setLastMessage(std::nullopt);
        model->addLocation(again);
        waitForCopies();
        EXPECT_EQ(locations().lastMessage(), "That location is already in the list.") << again;
    }
    EXPECT_EQ(locations().locations().size(), 2u);
    EXPECT_FALSE(fs::exists(primary + "/inside"));

    // A new run lists it again as it was last found; a check finds it current.
    locations().load(repositoryID(), primary);
    ASSERT_EQ(locations().locations().size(), 2u);
    EXPECT_EQ(locations().locations()[1].sentence(), "Current");
    EXPECT_EQ(locations().locations()[1].lastCurrentAt, added.lastCurrentAt);
    model->checkLocations();
    waitForCopies();
    EXPECT_EQ(locations().locations()[1].state, State::current());
    EXPECT_EQ(locations().lastMessage(), "The copy is up to date.");

    // A second add of a folder that already holds everything copies nothing.
    locations().remove(locations().locations()[1]);
    model->addLocation(copy);
    waitForCopies();
    EXPECT_EQ(locations().lastMessage(), "That location already had everything.");
}

TEST_F(CopiesTest, EveryBackupReachesEveryCopyAndNoCopyReadsCurrentWhileBehind) {
    model->addSource(source);
    const std::string primary = folder / "backup";
    const std::vector<std::string> copies{folder / "Copies/First", folder / "Copies/Second"};
    for (const auto& copy : copies) {
        model->addLocation(copy);
        waitForCopies();
        ASSERT_EQ(named(copy)->state, State::current());
    }
    // An add refused at once, and one that fails on the way (nothing answers there) and
    // is given up, as a person's cancelled sheet leaves it.
    model->addLocation(copies[0]);
    model->addWebDAV(WebDAVDestination::Configuration{"http://127.0.0.1:1/Missing"}, "ann", "pw");
    waitForCopies();
    ASSERT_TRUE(locations().lastFailed());
    ASSERT_EQ(locations().locations().size(), 3u);

    // Whenever the list changes, a copy that reads current holds what the primary holds,
    // and the confirmed copies count only those.
    std::vector<std::string> untrue;
    QObject::connect(&locations(), &model::Locations::locationsChanged, &locations(), [&] {
        std::int64_t current = 0;
        for (const auto& location : locations().locations()) {
            if (location.state.kind() != State::Kind::current) continue;
            ++current;
            if (backupsIn(location.path) != backupsIn(primary))
                untrue.push_back(location.path + " read current while behind");
        }
        if (locations().confirmedCopies(true) != current + 1)
            untrue.push_back("confirmed copies counted one that is not current");
    });
    for (int run = 1; run <= 2; ++run) {
        std::ofstream(fs::path(source) / ("run" + std::to_string(run))) << run;
        clock.set(clock.now().addingTimeInterval(3600));
        model->startBackup();
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
        waitForCopies();
        ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
        for (const auto& copy : copies) {
            EXPECT_EQ(backupsIn(copy), backupsIn(primary)) << copy << " after backup " << run;
            EXPECT_EQ(named(copy)->state, State::current()) << copy;
        }
        EXPECT_NE(locations().lastMessage(), "Everything was already up to date.");
    }
    EXPECT_EQ(backupsIn(primary), 3u);
    EXPECT_TRUE(untrue.empty()) << untrue.front();
}

TEST_F(CopiesTest, ARemovedKeyStopsOpeningEveryCopyAtOnce) {
    const std::string spare = model->repository()->addRecoveryKey("spare").formatted();
    const std::string copy = folder / "Copies/First";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());
    const auto opens = [](const std::string& at, const std::string& key) {
        try {
            const auto destination = std::make_shared<LocalFolderDestination>(
                DestinationID(UUID::random()), DestinationKind::localFolder(), at, std::nullopt,
                LocalFolderDestination::Preparation::readingOnly);
            (void)Repository::unlock(destination, RecoveryKey(key), DeviceID(DeviceID::Bytes{7}),
                                     "test", std::nullopt, Repository::Access::readOnly);
            return true;
        } catch (const KeyFile::Error&) {
            return false;
        }
    };
    ASSERT_TRUE(opens(copy, spare));

    // The spare key's file removed, as the key check's list removes it.
    model->keys().loadKeyFiles();
    finish();
    std::optional<KeyFile> spareFile;
    for (const auto& file : model->keys().keyFiles())
        if (file.hint == "spare") spareFile = file;
    ASSERT_TRUE(spareFile);
    model->keys().removeKey(*spareFile);
    finish();
    ASSERT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    EXPECT_FALSE(opens(folder / "backup", spare));

    // The copy is otherwise up to date; the removal takes the key away there too at
    // once, with no update asked for, and the key the person kept still opens both.
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_EQ(locations().lastMessage(), "Removed a key that no longer opens the backup.");
    EXPECT_FALSE(opens(copy, spare));
    EXPECT_TRUE(opens(copy, recoveryKey));
    EXPECT_TRUE(opens(folder / "backup", recoveryKey));
    ASSERT_EQ(model->keys().removalOnCopies().size(), 1u);
    EXPECT_EQ(model->keys().removalOnCopies()[0].rfind(
                  "“First”: removed there too, at its update at ", 0),
              0u)
        << model->keys().removalOnCopies()[0];

    // A copy made afresh never gets the removed key either.
    const std::string second = folder / "Copies/Second";
    model->addLocation(second);
    waitForCopies();
    EXPECT_TRUE(opens(second, recoveryKey));
    EXPECT_FALSE(opens(second, spare));
}

TEST_F(CopiesTest, ACopyThatCannotBeReachedIsNeverCalledUpToDate) {
    const std::string copy = folder / "Copies/First";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());

    // Its folder taken away: an update says it could not reach it, the row says why,
    // and nothing is made again in its place.
    fs::rename(copy, folder / "Copies/Elsewhere");
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::notReachable);
    EXPECT_EQ(locations().lastMessage(), "1 copy could not be updated. The list says why.");
    EXPECT_FALSE(fs::exists(copy));

    // Back again, the next update finds it as it is and brings it up to date.
    fs::rename(folder / "Copies/Elsewhere", copy);
    backUp({{"c.txt", "charlie"}});
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_EQ(backupsIn(copy), backupsIn(folder / "backup"));
}

// A share the person mounts at a fixed folder: a memory file system kept elsewhere and
// bound there, so that taking the share away (unmounting the binding) keeps what is on
// it for when it comes back, as a server's disk does.
class MountedShare {
public:
    explicit MountedShare(const fs::path& scratch)
        : store_(scratch / "server95"), at_(scratch / "share95") {
        fs::create_directories(store_);
        fs::create_directories(at_);
        mounted_ = run("mount", {"-t", "tmpfs", "-o", "size=64m", "tmpfs95", store_}) && mount();
    }
    ~MountedShare() {
        unmount();
        run("umount", {store_});
    }
    bool usable() const { return mounted_; }
    bool mount() { return run("mount", {"--bind", store_, at_}); }
    bool unmount() { return run("umount", {at_}); }
    const fs::path& at() const { return at_; }

private:
    static bool run(const char* program, const std::vector<std::string>& arguments) {
        QStringList list;
        for (const auto& argument : arguments)
            list << QString::fromStdString(argument);
        return QProcess::execute(QString::fromLatin1(program), list) == 0;
    }
    fs::path store_;
    fs::path at_;
    bool mounted_ = false;
};

struct StillPower final : model::PowerSource {
    PowerConditions::State current() const override { return {false, std::nullopt, false, false}; }
};
struct NoIdleReading final : model::IdleSource {
    std::optional<double> secondsSinceInput() const override { return std::nullopt; }
};

// One pass of the scheduling loop, as the program runs one every minute, with no backup
// of its own; `backupsStarted` counts the backups it would have started.
void runOneSchedulingPass(model::ProtectionModel& model, int* backupsStarted = nullptr) {
    StillPower power;
    NoIdleReading idle;
    model::SchedulingActions actions;
    actions.backUp = [backupsStarted] {
        if (backupsStarted) ++*backupsStarted;
    };
    actions.post = [](const Notifications::Event&) {};
    actions.verify = [](Verification::Depth, std::function<void()> finished) { finished(); };
    model::SchedulingLoop loop(model, power, idle, actions, std::nullopt);
    bool passed = false;
    loop.pass([&] { passed = true; });
    ASSERT_TRUE(waitUntil([&] { return passed; }, std::chrono::seconds(60)));
    // The scheduled backup the pass may start holds the next pass's catching up back
    // until it has ended.
    ASSERT_TRUE(waitUntil([&] { return !model.work().hasTask(); }, std::chrono::seconds(60)));
}

TEST_F(CopiesTest, ACopyOnAShareThatIsNotMountedIsNeverRebuiltAndTheNextPassUpdatesItOnceBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    MountedShare share(fs::path(folder / "mounts95"));
    if (!share.usable()) GTEST_SKIP() << "this system does not let the test mount";
    // The volumes as the system reads them.
    locations().services().readVolume = nullptr;
    locations().services().mountedVolumes = nullptr;
    const std::string primary = folder / "backup";
    const std::string copy = share.at() / "Tandrel Copy";
    model->addSource(source);
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());

    // The share goes away: the next pass says so, before any backup.
    ASSERT_TRUE(share.unmount());
    ASSERT_TRUE(isEmptyFolder(share.at()));
    runOneSchedulingPass(*model);
    waitForCopies();
    EXPECT_EQ(named(copy)->sentence(), "The share holding this copy is not mounted.");
    EXPECT_EQ(locations().confirmedCopies(true), 1);
    // A backup and Update All write nothing into its mount point.
    std::ofstream(fs::path(source) / "new.txt") << "made while the share was away";
    clock.set(clock.now().addingTimeInterval(3600));
    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    waitForCopies();
    ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    model->updateLocations(true);
    waitForCopies();
    EXPECT_TRUE(isEmptyFolder(share.at()));
    EXPECT_EQ(named(copy)->sentence(), "The share holding this copy is not mounted.");
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::notReachable);
    EXPECT_EQ(locations().lastMessage(), "1 copy could not be updated. The list says why.");
    EXPECT_EQ(locations().confirmedCopies(true), 1);

    // Mounted again: the next scheduled pass finds it and brings it up to date, with no
    // backup of its own.
    ASSERT_TRUE(share.mount());
    runOneSchedulingPass(*model);
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_EQ(backupsIn(copy), backupsIn(primary));
    EXPECT_TRUE(
        std::regex_match(*locations().lastMessage(), std::regex("Copied 1 backup \\(.+\\)\\.")))
        << *locations().lastMessage();
}

// The main backup's folder put back to an older state of itself (a sync tool, a disk
// image): this computer's last backup is on the copy only. That run ended well, so
// neither the opening nor bringing the backup back from the copy makes a backup due,
// and no pass starts one before the schedule's own time.
TEST_F(CopiesTest, AMainPutBackToAnOlderStateMakesNoBackupDueNorDoesBringingItBack) {
    const std::string copy = folder / "Copies/Folder";
    model->addSource(source);
    model->addLocation(copy);
    waitForCopies();
    const fs::path backup = folder / "backup";
    const fs::path aside = folder / "backup-before";
    fs::copy(backup, aside, fs::copy_options::recursive);
    std::ofstream(fs::path(source) / "c.txt") << "charlie";
    clock.set(clock.now().addingTimeInterval(3600));
    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    waitForCopies();
    const BackupSchedule recorded = model->timing().schedule();
    ASSERT_EQ(recorded.lastFailure, std::nullopt);
    ASSERT_EQ(backupsIn(copy), 2u);

    model.reset();
    fs::remove_all(backup);
    fs::copy(aside, backup, fs::copy_options::recursive);
    clock.set(clock.now().addingTimeInterval(600));
    restart();
    waitForCopies();
    ASSERT_EQ(model->summary().snapshots.size(), 1u);
    EXPECT_EQ(model->timing().schedule(), recorded);
    EXPECT_EQ(model::ModelStatus::headline(*model).text.rfind("This backup is older than", 0), 0u);
    int started = 0;
    runOneSchedulingPass(*model, &started);
    EXPECT_EQ(started, 0);

    model->bringBackFrom(*named(copy));
    finish();
    waitForCopies();
    EXPECT_EQ(model->summary().snapshots.size(), 2u);
    clock.set(clock.now().addingTimeInterval(60));
    runOneSchedulingPass(*model, &started);
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(model->timing().schedule().isDue(clock.now()));
    EXPECT_EQ(model->timing().schedule().lastAttempt, recorded.lastAttempt);
}

// A share that is back when the program starts reads so on the first screen, not only
// after the first pass.
TEST_F(CopiesTest, AShareThatIsBackBeforeAStartReadsCurrentOnTheFirstScreen) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    MountedShare share(fs::path(folder / "mounts96"));
    if (!share.usable()) GTEST_SKIP() << "this system does not let the test mount";
    systemVolumes = true;
    prepareModel();
    const std::string copy = share.at() / "Tandrel Copy";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());
    ASSERT_TRUE(share.unmount());
    runOneSchedulingPass(*model);
    waitForCopies();
    ASSERT_EQ(named(copy)->sentence(), "The share holding this copy is not mounted.");

    // Closed, the share mounted again, and started: current before any pass or wait.
    model.reset();
    ASSERT_TRUE(share.mount());
    restart();
    EXPECT_EQ(named(copy)->state, State::current()) << named(copy)->sentence();
    EXPECT_EQ(locations().confirmedCopies(true), 2);

    // And the other way round: gone while closed, it reads so from the start too.
    model.reset();
    ASSERT_TRUE(share.unmount());
    restart();
    EXPECT_EQ(named(copy)->sentence(), "The share holding this copy is not mounted.");
    EXPECT_EQ(locations().confirmedCopies(true), 1);
    waitForCopies();
}

// A copy that reads current and then goes away, with nothing new to copy: the next
// scheduled pass looks, says so and writes nothing; back, it reads current again. Gone
// while the program is closed, it reads so once the backup opens.
TEST_F(CopiesTest, ACurrentCopyThatGoesAwayIsNoLongerCountedAfterTheNextPassOrAStart) {
    const std::string copy = folder / "Copies/Here";
    const std::string moved = folder / "Copies/Moved";
    model->addSource(source);
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());
    ASSERT_EQ(locations().confirmedCopies(true), 2);

    const auto said = locations().lastMessage();
    fs::rename(copy, moved);
    runOneSchedulingPass(*model);
    waitForCopies();
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::notReachable);
    EXPECT_EQ(named(copy)->sentence(), "The copy's folder is gone.");
    EXPECT_EQ(locations().confirmedCopies(true), 1);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(locations().lastMessage(), said) << "a look that found no copy back says nothing";

    fs::rename(moved, copy);
    runOneSchedulingPass(*model);
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_EQ(locations().confirmedCopies(true), 2);

    // Gone while the program was closed: so from the start, not from the first pass.
    model.reset();
    fs::rename(copy, moved);
    restart();
    waitForCopies();
    EXPECT_EQ(named(copy)->sentence(), "The copy's folder is gone.");
    EXPECT_EQ(locations().confirmedCopies(true), 1);
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(CopiesTest, AMovedCopyFolderIsNotMadeAgainAndAnEmptiedOneIsNotFilled) {
    const std::string copy = folder / "Copies/First";
    model->addSource(source);
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());
    const auto backUpAndUpdate = [&] {
        std::ofstream(fs::path(source) / "more.txt") << clock.now().timeIntervalSinceReferenceDate;
        clock.set(clock.now().addingTimeInterval(3600));
        model->startBackup();
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
        waitForCopies();
        model->updateLocations(true);
        waitForCopies();
    };
    // Moved away while it read current: the backup that puts it behind does not make it
    // again, nor does Update All.
    fs::rename(copy, folder / "Copies/Moved");
    backUpAndUpdate();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(named(copy)->sentence(), "The copy's folder is gone.");
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::notReachable);
    // A folder of that name that holds no backup is left as it is.
    fs::create_directories(copy);
    backUpAndUpdate();
    EXPECT_TRUE(isEmptyFolder(copy));
    EXPECT_EQ(named(copy)->sentence(), "The copy is no longer in its folder.");
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::notReachable);
    model->checkLocations();
    waitForCopies();
    EXPECT_TRUE(isEmptyFolder(copy));
}

TEST_F(CopiesTest, AnUpdateSaysWhatItCopied) {
    const std::string copy = folder / "Copies/First";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_EQ(named(copy)->state, State::current());
    // Three backups over 24 days that the copy did not get, the last of the same files.
    for (int day : {8, 16, 24}) {
        clock.set(clock.now().addingTimeInterval(8 * 86'400));
        backUp({{"day.txt", std::to_string(day == 24 ? 16 : day)}});
    }
    model->locations().primaryAdvanced(repositoryID());
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_TRUE(std::regex_match(*locations().lastMessage(),
                                 std::regex("Copied 3 backups \\([0-9]+ pieces?, .+\\)\\.")))
        << *locations().lastMessage();
    // A backup whose every piece the copy holds is still a backup copied.
    clock.set(clock.now().addingTimeInterval(3600));
    backUp({});
    model->locations().primaryAdvanced(repositoryID());
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(locations().lastMessage(), "Copied 1 backup.");
}

TEST_F(CopiesTest, WhatTheLastCheckFoundIsShownAgainAfterARestart) {
    const std::string drive = folder / "Copies/Drive";
    const std::string gone = folder / "Copies/Gone";
    for (const auto& copy : {drive, gone}) {
        model->addLocation(copy);
        waitForCopies();
    }
    fs::remove_all(gone);
    clock.set(clock.now().addingTimeInterval(600));
    model->checkLocations();
    waitForCopies();
    const Location checkedDrive = *named(drive);
    const Location checkedGone = *named(gone);
    ASSERT_EQ(checkedDrive.state, State::current());
    ASSERT_EQ(checkedGone.state.kind(), State::Kind::notReachable);
    EXPECT_EQ(checkedDrive.lastCheckedAt, clock.now());

    clock.set(clock.now().addingTimeInterval(600));
    restart();
    for (const auto& [path, before] :
         {std::pair{drive, checkedDrive}, std::pair{gone, checkedGone}}) {
        ASSERT_NE(named(path), nullptr) << path;
        EXPECT_EQ(named(path)->state, before.state) << path;
        // Looked at again before the first screen.
        EXPECT_EQ(named(path)->lastCheckedAt, clock.now()) << path;
        EXPECT_NE(named(path)->sentence(), "Not checked yet") << path;
    }
    EXPECT_EQ(locations().confirmedCopies(true), 2);

    // A backup written meanwhile where this run did not see it (another computer, say)
    // is not on the copy, whatever was found before.
    backUp({{"c.txt", "charlie"}});
    restart();
    EXPECT_EQ(named(drive)->state.kind(), State::Kind::behind);
    EXPECT_EQ(named(drive)->state.snapshots(), 1);
    EXPECT_EQ(locations().confirmedCopies(true), 1);
}

// A list of locations on its own, with nothing behind it.
class LocationStates : public ::testing::Test {
protected:
    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    FixedClock clock{Date(800'000'000)};
    model::Locations locations{secrets, defaults, clock};
};

TEST_F(LocationStates, ANewBackupOnThePrimaryPutsEveryCopyThatHeldEverythingOneBehind) {
    locations.load("ab12", "/backups/b");
    const std::vector<std::pair<State, State>> cases{
        {State::current(), State::behind(1, 0)},
        {State::behind(2, 4096), State::behind(3, 4096)},
        {State::unknown(), State::unknown()},
        {State::empty(), State::empty()},
        {State::foreign(), State::foreign()},
        {State::failed("2 pieces could not be copied"),
         State::failed("2 pieces could not be copied")},
        {State::notReachable("Blue is not connected."),
         State::notReachable("Blue is not connected.")},
    };
    auto list = locations.locations();
    for (const auto& [before, after] : cases) {
        Location copy = Location::folder("/media/ann/copy" + std::to_string(list.size()));
        copy.state = before;
        list.push_back(copy);
    }
    locations.setLocations(list);
    locations.primaryAdvanced("another backup");
    EXPECT_EQ(locations.locations(), list);
    locations.primaryAdvanced("ab12");
    ASSERT_EQ(locations.locations().size(), cases.size() + 1);
    EXPECT_EQ(locations.locations()[0].state, State::primary());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(locations.locations()[i + 1].state, cases[i].second) << cases[i].first.sentence();
}

TEST_F(LocationStates, ABackupThisAccountCannotWriteToIsNeitherWhereBackupsGoNorAConfirmedCopy) {
    locations.load("ab12", "/home/bob/Backup");
    Location copy = Location::folder("/media/ann/copy");
    copy.state = State::current();
    auto list = locations.locations();
    list.push_back(copy);
    locations.setLocations(list);
    ASSERT_EQ(locations.confirmedCopies(true), 2);

    locations.setPrimaryWritable(false);
    const Location& primary = locations.locations()[0];
    EXPECT_TRUE(primary.isPrimary());
    EXPECT_FALSE(primary.state.isSettled());
    EXPECT_EQ(primary.sentence(), "This account cannot write backups here");
    EXPECT_EQ(locations.confirmedCopies(true), 1);

    locations.setPrimaryWritable(true);
    EXPECT_EQ(locations.locations()[0].sentence(), "This is where backups are written");
    EXPECT_EQ(locations.confirmedCopies(true), 2);
}

// A copy opened as the backup is listed once, as where backups are written, and the
// place that was the main location is listed beside it as a copy and kept with the
// others: whichever place is opened, no place that listed or kept the copies is lost,
// and a place that holds more than the one opened is never written over.
TEST_F(CopiesTest, ACopyOpenedAsTheBackupListsTheOriginalAsACopyAndLosesNoPlace) {
    const std::string primary = folder / "backup";
    const std::string copy = folder / "Copies/First";
    const std::string second = folder / "Copies/Second";
    for (const auto& path : {copy, second}) {
        model->addLocation(path);
        waitForCopies();
        ASSERT_NE(named(path), nullptr) << locations().lastMessage().value_or("");
    }
    // The primary, then the copies in the order of their paths.
    const auto paths = [&] {
        std::vector<std::string> listed;
        for (const auto& location : locations().locations())
            listed.push_back(location.path);
        if (!listed.empty()) std::sort(listed.begin() + 1, listed.end());
        return listed;
    };

    // "Choose a Backup Folder..." on the copy: the same backup, at another place.
    openFolder(copy, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    std::vector<std::string> places;
    for (const auto& backup : remembered.all())
        places.push_back(backup.path);
    EXPECT_EQ(places, (std::vector<std::string>{copy, primary}));
    EXPECT_EQ(paths(), (std::vector<std::string>{copy, second, primary}));
    EXPECT_TRUE(locations().locations()[0].isPrimary());
    // Looked at before the backup shows, as every folder copy is.
    ASSERT_NE(named(primary), nullptr);
    EXPECT_EQ(named(primary)->state, State::current());

    // A backup made here reaches the original as it reaches any copy, and the
    // original's row knows it holds it.
    clock.set(clock.now().addingTimeInterval(3600));
    backUp({{"c.txt", "charlie"}});
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(named(primary)->state, State::current()) << named(primary)->sentence();
    std::optional<Date> knownAtPrimary;
    for (const auto& backup : remembered.all())
        if (backup.path == primary) knownAtPrimary = backup.lastBackup;
    EXPECT_EQ(knownAtPrimary, model->summary().snapshots.back().createdAt);

    // A restart at the copy lists the original still, from what was kept.
    model = quietModel();
    prepareModel();
    openFolder(copy, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    EXPECT_EQ(paths(), (std::vector<std::string>{copy, second, primary}));

    // The original, opened again, lists its two copies, each once.
    openFolder(primary, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    EXPECT_EQ(paths(), (std::vector<std::string>{primary, copy, second}));

    // An older copy opened while the original holds a backup it lacks: the original
    // says so, and an update leaves it as it is.
    clock.set(clock.now().addingTimeInterval(3600));
    backUp({{"d.txt", "delta"}});
    openFolder(second, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    EXPECT_EQ(paths(), (std::vector<std::string>{second, copy, primary}));
    ASSERT_NE(named(primary), nullptr);
    EXPECT_EQ(named(primary)->state.kind(), State::Kind::primaryOlder)
        << named(primary)->sentence();
    model->updateLocations(true);
    waitForCopies();

    // Every place restores every version it holds: the original its four, the copies
    // the three they were given.
    EXPECT_EQ(
        restoredFromEachPlace({primary, copy, second}),
        (std::map<std::string, std::size_t>{{primary, 2 + 3 + 4}, {copy, 2 + 3}, {second, 2 + 3}}));
}

// A place the backup was opened at before, removed from the list, stays removed at each
// opening after: listed again only when the person adds it again. The remembered places
// all stay, and nothing stored at the removed place is touched.
TEST_F(CopiesTest, ARemovedFormerMainLocationStaysRemovedUntilAddedAgain) {
    const std::string primary = folder / "backup";
    const std::string copy = folder / "Copies/First";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_NE(named(copy), nullptr) << locations().lastMessage().value_or("");
    const auto listedPaths = [&] {
        std::vector<std::string> listed;
        for (const auto& location : locations().locations())
            listed.push_back(location.path);
        return listed;
    };
    const auto rememberedPaths = [&] {
        std::vector<std::string> places;
        for (const auto& backup : remembered.all())
            places.push_back(backup.path);
        std::sort(places.begin(), places.end());
        return places;
    };
    const auto bothPlaces = [&] {
        std::vector<std::string> both{primary, copy};
        std::sort(both.begin(), both.end());
        return both;
    }();
    const auto startAt = [&](const std::string& place) {
        model = quietModel();
        prepareModel();
        openFolder(place, recoveryKey);
        ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    };
    openFolder(copy, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    ASSERT_EQ(listedPaths(), (std::vector<std::string>{copy, primary}));
    const std::size_t filesAtPrimary = std::distance(fs::recursive_directory_iterator(primary),
                                                     fs::recursive_directory_iterator());

    locations().remove(*named(primary));
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{copy}));
    // Opened again here, and after a restart: the removal holds, and every remembered
    // place is still remembered.
    openFolder(copy, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{copy}));
    startAt(copy);
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{copy}));
    EXPECT_EQ(rememberedPaths(), bothPlaces);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(primary),
                            fs::recursive_directory_iterator()),
              static_cast<std::ptrdiff_t>(filesAtPrimary));

    // Added again by the person, it is listed again at each opening.
    model->addLocation(primary);
    waitForCopies();
    ASSERT_NE(named(primary), nullptr) << locations().lastMessage().value_or("");
    locations().remove(*named(primary));
    model->addLocation(primary);
    waitForCopies();
    startAt(copy);
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{copy, primary}));
}

// Each remembered place of one backup says what is known of that place, never what
// another holds: the place opened last stands by the backup's schedule, another by the
// newest backup known there; a read-back of one place is not shown for another. Two
// places opened in turn, the one opened first older than the other, keep their own.
TEST_F(CopiesTest, EachPlaceOfABackupSaysItsOwnLastBackupAndReadBack) {
    const std::string primary = folder / "backup";
    const std::string copy = folder / "Copies/First";
    const Date first = model->summary().snapshots.back().createdAt;
    model->addLocation(copy);
    waitForCopies();
    ASSERT_NE(named(copy), nullptr) << locations().lastMessage().value_or("");
    // The main location read back, then given a backup the copy lacks.
    model->maintenance().verify(Verification::Depth::deep(),
                                model::Maintenance::VerificationStart::byPerson);
    finish();
    const auto readBack = model->maintenance().verifiedAt();
    ASSERT_TRUE(readBack);
    clock.set(clock.now().addingTimeInterval(2 * 86'400));
    const Date second = clock.now().repositoryPrecision();
    backUp({{"c.txt", "charlie"}});
    ASSERT_EQ(model->timing().schedule().lastSuccess, model->summary().snapshots.back().createdAt);

    // The copy opened: its own newest backup, and no read-back of its own.
    clock.set(clock.now().addingTimeInterval(600));
    openFolder(copy, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    Date now = clock.now();
    EXPECT_EQ(model->timing().schedule().lastSuccess, first);
    EXPECT_EQ(model->maintenance().verifiedAt(), std::nullopt);
    EXPECT_EQ(model->maintenance().verificationSummary(), std::nullopt);
    EXPECT_EQ(model->standing(at(copy), now), model->timing().schedule().standing(now));
    // The main location's row: the backup made there, not the copy's.
    EXPECT_EQ(model->standing(at(primary), now), std::nullopt);
    ASSERT_TRUE(at(primary).lastBackup);
    EXPECT_NEAR(at(primary).lastBackup->timeIntervalSince(second), 0, 1);

    // A backup at the copy, then the main location opened again: each keeps its own.
    clock.set(clock.now().addingTimeInterval(86'400));
    const Date third = clock.now().repositoryPrecision();
    backUp({{"d.txt", "delta"}});
    clock.set(clock.now().addingTimeInterval(600));
    openFolder(primary, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    now = clock.now();
    ASSERT_TRUE(model->timing().schedule().lastSuccess);
    EXPECT_NEAR(model->timing().schedule().lastSuccess->timeIntervalSince(second), 0, 1);
    EXPECT_EQ(model->maintenance().verifiedAt(), readBack);
    EXPECT_EQ(model->standing(at(copy), now), std::nullopt);
    ASSERT_TRUE(at(copy).lastBackup);
    EXPECT_NEAR(at(copy).lastBackup->timeIntervalSince(third), 0, 1);
    EXPECT_EQ(model->standing(at(primary), now), model->timing().schedule().standing(now));
}

// The schedule stands for the place it was kept at. Opened last at a copy, where a backup
// ran minutes ago, and that copy forgotten: the main location, backed up a day before,
// says its own last backup, never the forgotten copy's, also once a third place is
// opened. Opened again, the main location stands by the schedule.
TEST_F(CopiesTest, AForgottenPlaceLeavesItsLastBackupToNoOtherPlace) {
    const std::string primary = folder / "backup";
    const std::string copy = folder / "Copies/First";
    const std::string third = folder / "Copies/Second";
    const Date first = model->summary().snapshots.back().createdAt;
    for (const std::string& place : {copy, third}) {
        model->addLocation(place);
        waitForCopies();
        ASSERT_NE(named(place), nullptr) << locations().lastMessage().value_or("");
    }

    // A day later the copy is opened and backed up; two minutes after, the list is read.
    clock.set(clock.now().addingTimeInterval(86'400));
    openFolder(copy, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    backUp({{"c.txt", "charlie"}});
    ASSERT_TRUE(model->timing().schedule().lastSuccess);
    ASSERT_GT(model->timing().schedule().lastSuccess->timeIntervalSince(first), 86'000);
    clock.set(clock.now().addingTimeInterval(120));
    Date now = clock.now();
    ASSERT_EQ(model->standing(at(copy), now), model->timing().schedule().standing(now));
    EXPECT_EQ(model->standing(at(primary), now), std::nullopt);

    model->forgetRemembered(at(copy));
    const auto ownLastBackup = [&](const std::string& place) {
        EXPECT_EQ(model->standing(at(place), now), std::nullopt) << place;
        ASSERT_TRUE(at(place).lastBackup) << place;
        EXPECT_NEAR(at(place).lastBackup->timeIntervalSince(first), 0, 1) << place;
    };
    ownLastBackup(primary);

    // A third place, never opened before, opened now: the forgotten copy's backup goes to
    // no other entry.
    openFolder(third, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    now = clock.now();
    ownLastBackup(primary);

    // The main location opened again stands by the schedule, at its own newest backup.
    openFolder(primary, recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    now = clock.now();
    EXPECT_EQ(model->standing(at(primary), now), model->timing().schedule().standing(now));
    EXPECT_EQ(model->timing().schedule().lastSuccess, first);
    EXPECT_EQ(model->standing(at(third), now), std::nullopt);
}

TEST_F(CopiesTest, AVerifiedCopyWithADamagedPieceFallsBehindAndTheNextUpdateMendsIt) {
    const std::string copy = folder / "Copies/First";
    model->addLocation(copy);
    waitForCopies();
    ASSERT_NE(named(copy), nullptr);
    ASSERT_EQ(named(copy)->state, State::current());
    fs::path pack;
    for (const auto& entry : fs::recursive_directory_iterator(copy + "/packs"))
        if (entry.is_regular_file()) pack = entry.path();
    ASSERT_FALSE(pack.empty());
    const auto contents = [](const fs::path& path) {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    const std::string intact = contents(pack);
    std::string damaged = intact;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
    std::ofstream(pack, std::ios::binary | std::ios::trunc) << damaged;

    bool finished = false;
    model->verifyCopies(false, [&] { finished = true; });
    waitForCopies();
    EXPECT_TRUE(finished);
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::behind);

    model->updateLocations(false);
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_EQ(contents(pack), intact);
}

// Another writer of this computer holding a copy (an update still ending in a program
// that quits, or another update of this one) keeps every update of this program away from
// it: the copy is left as it is, says why, and the next pass brings it up to date.
TEST_F(CopiesTest, ACopyAnotherWriterHoldsIsLeftAloneAndTheNextPassUpdatesIt) {
    const std::string primary = folder / "backup";
    const std::string copy = folder / "Copies/First";
    const std::size_t held = copyOneBackupBehind(copy);
    ASSERT_LT(held, backupsIn(primary));

    const auto copyDestination = locations().destination(*named(copy));
    LocalExclusion otherWriter(
        CopyWriting::exclusionName(*copyDestination, model->repository()->keys().repositoryID()));
    ASSERT_EQ(otherWriter.tryHold(), LocalExclusion::Hold::held);
    const auto before = contentsOf(copy);
    model->updateLocations(false);
    waitForCopies();
    EXPECT_TRUE(contentsOf(copy) == before) << "the copy was written";
    EXPECT_EQ(backupsIn(copy), held);
    EXPECT_EQ(named(copy)->state.kind(), State::Kind::notReachable);
    EXPECT_EQ(named(copy)->sentence(),
              "Tandrel is already writing to this copy on this computer. Two writing to one copy "
              "at once could leave it out of step, so nothing was written to it this time; the "
              "next update brings it up to date.");
    EXPECT_EQ(locations().lastMessage(), "1 copy could not be updated. The list says why.");
    EXPECT_EQ(locations().confirmedCopies(true), 1);

    otherWriter.release();
    model->catchUpReturnedCopies();
    waitForCopies();
    EXPECT_EQ(named(copy)->state, State::current());
    EXPECT_EQ(backupsIn(copy), backupsIn(primary));
    const auto restored = restoredFromEachPlace({primary, copy});
    EXPECT_EQ(restored.at(primary), restored.at(copy));
    EXPECT_EQ(restored.at(copy), 5u);
}

// A program that is ending asks its running copy update to stop, so that a start meanwhile
// finds the copy free: the copy keeps its head as it was, and says the next update copies
// the rest.
TEST_F(CopiesTest, AnEndingProgramStopsItsCopyUpdateBeforeTheNextPack) {
    const std::string copy = folder / "Copies/First";
    const std::size_t held = copyOneBackupBehind(copy);

    std::promise<void> ended;
    auto goOn = ended.get_future().share();
    std::atomic<bool> waiting = false;
    locations().services().beforeCopying = [&, goOn](const UUID&) {
        waiting = true;
        goOn.wait_for(std::chrono::minutes(1));
    };
    model->updateLocations(false);
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    model->endStarting();
    ended.set_value();
    waitForCopies();
    EXPECT_EQ(backupsIn(copy), held);
    EXPECT_EQ(named(copy)->sentence(),
              "The update of this copy was stopped before it ended. What it copied is kept, and "
              "the next update copies the rest.");
}

TEST_F(CopiesTest, UpdatesGoConfirmedThenFastestAndLeaveDrivesAwayAndStrangersAlone) {
    const auto place = [&](const std::string& name, std::optional<double> speed, bool counts,
                           State state) {
        auto location = Location::folder(folder / name);
        location.measuredBytesPerSecond = speed;
        location.countsAsCopy = counts;
        location.state = state;
        return location;
    };
    // Each holds a copy, as adding it made one, and lacks the backup made since.
    for (const auto& name : {"slow", "fast", "unconfirmed"}) {
        model->addLocation(folder / name);
        waitForCopies();
    }
    backUp({{"c.txt", "charlie"}});
    auto slow = place("slow", 100, true, State::unknown());
    auto fast = place("fast", 1000, true, State::behind(1, 10));
    auto unconfirmed = place("unconfirmed", std::nullopt, false, State::empty());
    auto foreign = place("foreign", std::nullopt, true, State::foreign());
    auto ahead =
        place("ahead", std::nullopt, true, model::Locations::state(DestinationStatus::ahead(2)));
    // A removable drive that is not plugged in: its mount point is an empty folder of
    // the system disk.
    auto away = place("Blue", std::nullopt, true, State::unknown());
    away.volume = VolumeIdentity{"BLUE-UUID", "Blue", true, false, folder / "Blue"};
    for (const auto& name : {"foreign", "ahead", "Blue"})
        fs::create_directories(folder / name);
    locations().setLocations(
        {locations().locations()[0], slow, foreign, unconfirmed, away, ahead, fast});

    std::vector<UUID> written;
    locations().services().beforeCopying = [&](const UUID& id) { written.push_back(id); };
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(written, (std::vector<UUID>{fast.id, slow.id, unconfirmed.id}));
    for (const auto& name : {"slow", "fast", "unconfirmed"})
        EXPECT_EQ(named(folder / name)->state, State::current()) << name;
    EXPECT_EQ(named(folder / "Blue")->sentence(), "Blue is not connected.");
    for (const auto& name : {"foreign", "ahead", "Blue"})
        EXPECT_TRUE(isEmptyFolder(folder / name)) << name;
    EXPECT_EQ(named(folder / "foreign")->state, State::foreign());
    // The drive that is away, the stranger's backup and the folder that holds no copy
    // are not current, and the sentence says so.
    EXPECT_TRUE(std::regex_match(
        *locations().lastMessage(),
        std::regex("Copied 1 backup \\([0-9]+ pieces?, .+\\)\\. 3 copies could not be updated\\. "
                   "The list says why for each\\.")))
        << *locations().lastMessage();

    // Nothing more to write: an update writes nowhere, and says those could not be
    // updated rather than that everything is up to date.
    written.clear();
    model->updateLocations(true);
    waitForCopies();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(locations().lastMessage(),
              "3 copies could not be updated. The list says why for each.");

    // A check says the same of the drive, and writes nowhere either; its outcome is said
    // once it is over.
    model->checkLocations();
    waitForCopies();
    EXPECT_EQ(named(folder / "Blue")->sentence(), "Blue is not connected.");
    EXPECT_TRUE(isEmptyFolder(folder / "Blue"));
    EXPECT_EQ(named(folder / "slow")->state, State::current());
    EXPECT_EQ(locations().lastMessage(),
              "3 of 6 copies are up to date. The list says what the others need.");
}

TEST_F(CopiesTest, LocationsRemovedWhileAnUpdateWaitsAreNeitherWrittenNorAddedBack) {
    auto first = madeCopy(folder / "first");
    auto second = madeCopy(folder / "second");
    auto third = madeCopy(folder / "third");
    for (auto* copy : {&first, &second, &third})
        copy->state = State::unknown();
    backUp({{"d.txt", "delta"}});
    const std::size_t secondHeld = backupsIn(second.path);
    locations().setLocations({locations().locations()[0], first, second, third});

    std::promise<void> removed;
    auto goOn = removed.get_future().share();
    std::atomic<bool> waiting = false;
    std::vector<UUID> written;
    locations().services().beforeCopying = [&, goOn](const UUID& id) {
        written.push_back(id);
        if (id != first.id) return;
        waiting = true;
        goOn.wait_for(std::chrono::minutes(1));
    };
    model->updateLocations(true);
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    locations().remove(first);
    locations().remove(second);
    removed.set_value();
    waitForCopies();

    EXPECT_EQ(written, (std::vector<UUID>{first.id, third.id}));
    ASSERT_EQ(locations().locations().size(), 2u);
    EXPECT_EQ(locations().locations()[1].id, third.id);
    EXPECT_EQ(locations().locations()[1].state, State::current());
    EXPECT_EQ(backupsIn(second.path), secondHeld);
    EXPECT_LT(secondHeld, backupsIn(folder / "backup"));

    // A result for a backup that is no longer loaded is dropped.
    std::promise<void> reloaded;
    auto reloadedFuture = reloaded.get_future().share();
    waiting = false;
    locations().services().beforeCopying = [&, reloadedFuture](const UUID&) {
        waiting = true;
        reloadedFuture.wait_for(std::chrono::minutes(1));
    };
    model->addLocation(folder / "late");
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    locations().load("another", folder / "elsewhere");
    reloaded.set_value();
    waitForCopies();
    ASSERT_EQ(locations().locations().size(), 1u);
    EXPECT_EQ(locations().locations()[0].path, folder / "elsewhere");
    EXPECT_EQ(defaults.value("locations.another"), std::nullopt);
}

TEST_F(CopiesTest, ADamagedSavedEntryIsKeptWithTheOthers) {
    const std::string key = "locations." + repositoryID();
    const JSON damaged = {{"volume", "not a path"}};
    defaults.set(key,
                 JSON::array({{{"path", folder / "one"}}, damaged, {{"path", folder / "two"}}}));
    locations().load(repositoryID(), folder / "backup");
    ASSERT_EQ(locations().locations().size(), 3u);
    EXPECT_EQ(locations().locations()[2].path, folder / "two");

    model->addLocation(folder / "three");
    waitForCopies();
    const auto saved = defaults.value(key);
    ASSERT_TRUE(saved && saved->is_array());
    std::vector<std::string> paths;
    bool keptDamaged = false;
    for (const auto& entry : *saved) {
        if (entry == damaged) keptDamaged = true;
        if (entry.contains("path")) paths.push_back(entry["path"].get<std::string>());
    }
    EXPECT_TRUE(keptDamaged);
    EXPECT_EQ(paths, (std::vector<std::string>{folder / "one", folder / "two", folder / "three"}));
}

TEST_F(CopiesTest, AfterABackupOnAnExpensiveNetworkOnlyLocalCopiesAreMade) {
    auto local = madeCopy(folder / "local");
    local.state = State::unknown();
    Location server;
    server.path = "Copy at dav.example.org";
    server.webdav = WebDAVDestination::Configuration{"https://dav.example.org/Copy"};
    locations().setLocations({locations().locations()[0], local, server});
    model->backupServices().network = [] { return NetworkConditions::State{true, false}; };
    model->addSource(source);

    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    waitForCopies();
    ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    EXPECT_EQ(model->remoteCopiesWaiting(),
              NetworkConditions::shouldSendRemoteCopies({true, false}).text());
    ASSERT_TRUE(model->remoteCopiesWaiting());
    EXPECT_EQ(named(folder / "local")->state, State::current());
    EXPECT_EQ(named("Copy at dav.example.org")->state, State::unknown());

    // Asked for, remote copies are tried too: this one has no login kept.
    model->updateLocations(true);
    waitForCopies();
    EXPECT_EQ(named("Copy at dav.example.org")->state.kind(), State::Kind::failed);
    EXPECT_NE(named("Copy at dav.example.org")->sentence().find("no longer in the keyring"),
              std::string::npos);
}

// A keyring that cannot give what it holds: nothing reads, and telling why asks nobody.
class UnreadableKeyring final : public SecretStore {
public:
    explicit UnreadableKeyring(Reading::State state) : state_(state) {}
    void save(const std::string&, const std::string&) override {}
    std::optional<std::string> secret(const std::string&) const override { return std::nullopt; }
    void forget(const std::string&) noexcept override {}
    Reading read(const std::string&) const override { return {std::nullopt, state_}; }

private:
    Reading::State state_;
};

TEST_F(CopiesTest, ACopyWhoseKeysCannotBeReadSaysWhyAndNeverThatItsFolderIsGone) {
    struct Case {
        SecretStore::Reading::State keyring;
        std::string sentence;  // with %@ for the copy's label
        State::Kind afterUpdate;
    };
    const std::vector<Case> cases = {
        {SecretStore::Reading::State::locked,
         "This computer's keyring is locked, so the keys for %@ cannot be read now. Unlock the "
         "keyring, then check the copy again.",
         State::Kind::notReachable},
        {SecretStore::Reading::State::notAnswering,
         "This computer's keyring does not answer, so the keys for %@ cannot be read now. Check "
         "the copy again in a moment.",
         State::Kind::notReachable},
        {SecretStore::Reading::State::none,
         "The keys for %@ are no longer in the keyring. Add the location again to enter them.",
         State::Kind::failed},
    };
    for (const Case& each : cases) {
        UnreadableKeyring keyring(each.keyring);
        modelApplicationSecrets = &keyring;
        restart();
        Location server;
        server.path = "Copy at dav.example.org";
        server.webdav = WebDAVDestination::Configuration{"https://dav.example.org/Copy"};
        server.state = State::current();
        Location bucket;
        bucket.path = "photos at s3.example.org";
        bucket.objectStore =
            S3Destination::Configuration{"https://s3.example.org", "photos", "eu", "", true};
        bucket.state = State::current();
        locations().setLocations({locations().locations()[0], server, bucket});
        const auto said = [&](const Location& copy) {
            return std::regex_replace(
                each.sentence, std::regex("%@"),
                copy.webdav ? copy.webdav->label() : copy.objectStore->label());
        };

        // Looked at: the keyring's own state is said, not a folder that is gone.
        model->checkLocations();
        waitForCopies();
        for (const Location& copy : {server, bucket}) {
            SCOPED_TRACE(copy.path);
            ASSERT_NE(named(copy.path), nullptr);
            EXPECT_EQ(named(copy.path)->state, State::notReachable(said(copy)));
        }
        // Written to before any look: the same sentence, away while the keyring may still
        // give the keys, failed once it has none.
        server.state = State::unknown();
        bucket.state = State::unknown();
        locations().setLocations({locations().locations()[0], server, bucket});
        model->updateLocations(true);
        waitForCopies();
        for (const Location& copy : {server, bucket}) {
            SCOPED_TRACE(copy.path);
            EXPECT_EQ(named(copy.path)->state.kind(), each.afterUpdate);
            EXPECT_EQ(named(copy.path)->sentence(), said(copy));
        }
        // The next model, built before this keyring goes, reads the usual store again.
        modelApplicationSecrets = nullptr;
        restart();
    }
}

// With the keyring locked, only a check the person asks for brings up its unlock window,
// once however many copies need keys; the checks and updates that run by themselves read
// it locked and say so. Unlocked from outside, the copies are reached at the next pass.
TEST_F(CopiesTest, OnlyACheckThePersonAsksForBringsUpTheKeyringsUnlockWindow) {
    const KeyringSession& session = KeyringSession::shared();
    if (!session.busStarted) GTEST_SKIP() << "No D-Bus session bus can be started here.";
    ASSERT_TRUE(session.problem.empty()) << session.problem;
    LighttpdTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    const KeyringSession::InUse bus(session);
    KeyringSecretStore keyring("test." + Hex::encode(SecureRandom::bytes(8)),
                               std::chrono::minutes(1));
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } restored{[&] {
        session.setSilent(false);
        session.setLocked(false);
        // The next model, built before this keyring goes, reads the usual store again.
        modelApplicationSecrets = nullptr;
        restart();
    }};
    modelApplicationSecrets = &keyring;
    restart();
    model->backupServices().network = [] { return NetworkConditions::State{false, false}; };
    server.makePlace("Copy");
    model->addWebDAV(WebDAVDestination::Configuration{server.root("Copy/")},
                     WebDAVFolderServer::username, WebDAVFolderServer::password);
    waitForCopies();
    ASSERT_FALSE(locations().lastFailed()) << locations().lastMessage().value_or("");
    ASSERT_EQ(locations().locations().size(), 2u);
    const Location onServer = locations().locations()[1];
    ASSERT_EQ(onServer.state, State::current());
    // A second copy whose keys are in the keyring, in a bucket that does not answer.
    Location bucket;
    bucket.path = "photos at 127.0.0.1";
    bucket.objectStore =
        S3Destination::Configuration{"http://127.0.0.1:9", "photos", "eu", "", true};
    bucket.state = State::current();
    keyring.save(S3Credentials{"key", "secret", std::nullopt}.encoded(),
                 S3Credentials::account(bucket.objectStore->accountKey()));
    locations().setLocations({locations().locations()[0], onServer, bucket});
    const auto lockedSentence = [](const std::string& label) {
        return "This computer's keyring is locked, so the keys for " + label +
               " cannot be read now. Unlock the keyring, then check the copy again.";
    };
    const auto expectLocked = [&] {
        EXPECT_EQ(named(onServer.path)->state,
                  State::notReachable(lockedSentence(onServer.webdav->label())));
        EXPECT_EQ(named(bucket.path)->state,
                  State::notReachable(lockedSentence(bucket.objectStore->label())));
    };

    ASSERT_TRUE(session.setLocked(true));
    const KeyringSession::CountedPrompts prompts(session);
    ASSERT_TRUE(prompts.holding());
    // By themselves: an update after a change of keys, the passes that look for copies
    // that came back, two at once.
    model->updateLocations(true);
    waitForCopies();
    for (int pass = 0; pass < 3; ++pass) {
        model->catchUpReturnedCopies();
        model->catchUpReturnedCopies();
        waitForCopies();
    }
    EXPECT_EQ(prompts.shown(), 0);
    expectLocked();

    // The person checks: the window comes up once for both copies, and once more at the
    // next check after it was cancelled.
    model->checkLocations();
    waitForCopies();
    EXPECT_EQ(prompts.shown(), 1);
    expectLocked();
    model->catchUpReturnedCopies();
    waitForCopies();
    EXPECT_EQ(prompts.shown(), 1);
    model->checkLocations();
    waitForCopies();
    EXPECT_EQ(prompts.shown(), 2);
    expectLocked();

    // Unlocked from outside: the next pass reaches the server's copy with its login.
    ASSERT_TRUE(session.setLocked(false));
    model->catchUpReturnedCopies();
    waitForCopies();
    EXPECT_EQ(named(onServer.path)->state, State::current());
    model->checkLocations();
    waitForCopies();
    EXPECT_EQ(prompts.shown(), 2);
    EXPECT_EQ(named(bucket.path)->state.kind(), State::Kind::notReachable);
    EXPECT_EQ(named(bucket.path)->sentence().find("keyring"), std::string::npos);

    // A keyring that does not answer is said so within seconds, never waited for as long
    // as a person is given to unlock it.
    ASSERT_TRUE(session.setSilent(true));
    const auto began = std::chrono::steady_clock::now();
    model->checkLocations();
    waitForCopies();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    ASSERT_TRUE(session.setSilent(false));
    EXPECT_EQ(prompts.shown(), 2);
    EXPECT_EQ(named(onServer.path)->state,
              State::notReachable("This computer's keyring does not answer, so the keys for " +
                                  onServer.webdav->label() +
                                  " cannot be read now. Check the copy again in a moment."));
}

TEST_F(CopiesTest, RemoteLocationsKeepTheirSecretsInTheKeyringOnly) {
    // A user name and password in the address are refused before anything is kept.
    model->addWebDAV(WebDAVDestination::Configuration{"https://ann:secret@dav.example.org/Copy"},
                     "ann", "secret");
    EXPECT_TRUE(locations().lastFailed());
    ASSERT_TRUE(locations().lastMessage());
    EXPECT_EQ(locations().lastMessage()->find("secret"), std::string::npos);
    model->addObjectStore(
        S3Destination::Configuration{"https://key:secret@s3.example.org", "photos", "eu", "", true},
        S3Credentials{"key", "secret", std::nullopt});
    EXPECT_TRUE(locations().lastFailed());
    EXPECT_EQ(applicationSecrets.secret("webdav:dav.example.org/Copy"), std::nullopt);

    // A WebDAV login is kept as one text while the add runs: the user name, a line
    // feed, the password. Nothing listens on the discard port of this computer: the add
    // is refused, says so in its own words, and keeps nothing in the keyring.
    const WebDAVDestination::Configuration server{"http://127.0.0.1:9/Copy"};
    std::vector<std::optional<std::string>> keptWhileAdding;
    const auto watching = QObject::connect(
        &locations(), &model::Locations::addingStepChanged, &locations(),
        [&] { keptWhileAdding.push_back(applicationSecrets.secret(server.accountKey())); });
    model->addWebDAV(server, "ann", "pass\nword");
    waitForCopies();
    EXPECT_TRUE(locations().lastFailed());
    EXPECT_EQ(locations().lastMessage(),
              "Nothing answers at 127.0.0.1:9. Check the address and the port, and that the "
              "server is running.");
    EXPECT_EQ(locations().locations().size(), 1u);
    EXPECT_NE(std::find(keptWhileAdding.begin(), keptWhileAdding.end(), "ann\npass\nword"),
              keptWhileAdding.end());
    EXPECT_EQ(applicationSecrets.secret(server.accountKey()), std::nullopt);
    // What the keyring held under that account before is left as it was.
    applicationSecrets.save("bob\nold", server.accountKey());
    model->addWebDAV(server, "ann", "new");
    waitForCopies();
    QObject::disconnect(watching);
    EXPECT_TRUE(locations().lastFailed());
    EXPECT_EQ(applicationSecrets.secret(server.accountKey()), "bob\nold");

    // A stored login without a line feed cannot reach the server.
    applicationSecrets.save("no line feed", server.accountKey());
    Location there;
    there.path = server.label();
    there.webdav = server;
    EXPECT_THROW(locations().destination(there), model::Locations::LocationFailure);
    Location mac;
    mac.path = "Studio";
    mac.mac = PairedComputer{"Studio"};
    applicationSecrets.save("%%% not base64", mac.mac->accountKey());
    try {
        locations().destination(mac);
        ADD_FAILURE() << "reached a computer without its secret";
    } catch (const model::Locations::LocationFailure& failure) {
        EXPECT_EQ(failure.description(),
                  "The keys for Studio are no longer in the keyring. Add the location again to "
                  "enter them.");
    }
}

class CopyActionsTest : public ModelTest {};

TEST_F(CopyActionsTest, WithoutAnOpenBackupTheActionsDoNothingAndCodesNeedReceiving) {
    const auto model = makeModel();
    model->addLocation("/tmp");
    model->addWebDAV(WebDAVDestination::Configuration{"http://127.0.0.1:9/Copy"}, "ann", "pw");
    model->addObjectStore(
        S3Destination::Configuration{"http://127.0.0.1:9", "photos", "eu", "", true},
        S3Credentials{"key", "secret", std::nullopt});
    model->checkLocations();
    model->updateLocations(true);
    EXPECT_TRUE(model->locations().locations().empty());
    EXPECT_EQ(model->locations().lastMessage(), std::nullopt);
    EXPECT_EQ(model->locations().running(), 0u);
    EXPECT_EQ(applicationSecrets.secret("webdav:127.0.0.1/Copy"), std::nullopt);

    // A code is shown only while receiving is on; a second one replaces the first.
    model->pairDevice();
    EXPECT_EQ(model->phones().code(), std::nullopt);
    TemporaryFolder scratch;
    auto& options = model->phones().serverOptions();
    options.listenAddress = asio::ip::address_v4::loopback();
    options.discovery = std::make_shared<InProcessDiscovery>();
    model->phones().start(scratch / "backup", "Study Mac");
    // It listens once the paired devices are read, off this thread.
    ASSERT_TRUE(waitUntil([&] { return model->phones().isListening(); }));
    model->pairDevice();
    const auto first = model->phones().code();
    ASSERT_TRUE(first);
    EXPECT_EQ(model->phones().codeIssuedAt(), model->tick());
    std::optional<std::string> second;
    for (int i = 0; i < 5 && (!second || second == first); ++i) {
        model->pairDevice();
        second = model->phones().code();
    }
    EXPECT_NE(second, first);
    model->phones().stop();
    EXPECT_EQ(model->phones().code(), std::nullopt);
    EXPECT_FALSE(model->phones().isListening());
}

}  // namespace
}  // namespace tandrel::testing::copiesTests
