// One backup run through the model into a real repository in a scratch folder: the
// free-space check, the writer lock and its heartbeat, the outcome told in sentences,
// the schedule, and the run that keeps to its own backup when another one is opened.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/keys/Keys.hpp"
#include "app/model/schedule/SchedulingLoop.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "app/tests/support/SharedBackup.hpp"
#include "core/model/DiskSpace.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "core/policy/FirstRunSuggestions.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/browse/SnapshotBrowser.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/TreeObject.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"
#include "restore/tests/BackupProcess.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"
#include "storage/testing/ReadHookDestination.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <fstream>

namespace tandrel::testing::backupRunTests {
namespace {

using model::ProtectionModel;
namespace fs = std::filesystem;

// A timer the test fires by hand.
struct HandTimers {
    struct Timer final : model::RepeatingTimer {
        explicit Timer(HandTimers& owner) : owner(owner) {}
        ~Timer() override { owner.live.erase(this); }
        void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
            intervals.push_back(interval);
            this->fire = std::move(fire);
            owner.live.insert(this);
        }
        HandTimers& owner;
        std::vector<std::chrono::milliseconds> intervals;
        std::function<void()> fire;
    };
    std::set<Timer*> live;
    void fireAll() {
        for (Timer* timer : std::set<Timer*>(live))
            timer->fire();
    }
};

void writeFile(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A snapshot helper that mounts a scratch folder and holds the run inside its mount
// until the test lets it go, so the test can look at a run that holds the lock.
struct HeldMount {
    std::mutex mutex;
    std::condition_variable changed;
    bool mountedNow = false;
    bool letGo = false;
    std::string folder;
    std::vector<std::string> unmounted;

    void serve(model::BackupServices& services) {
        // A first whole-computer estimate is the used space of the whole file system,
        // more than the scratch folder's disk has free.
        services.freeSpace = [] { return std::optional<std::int64_t>(); };
        services.helperStanding = [] { return SnapshotHelperClient::Standing::ready; };
        services.mountFreshSnapshot = [this] {
            std::unique_lock lock(mutex);
            mountedNow = true;
            changed.notify_all();
            changed.wait(lock, [this] { return letGo; });
            return SnapshotHelperClient::Mounted{folder, {}};
        };
        services.unmount = [this](const std::string& at) {
            std::scoped_lock lock(mutex);
            unmounted.push_back(at);
        };
    }
    bool waitForMount() {
        return waitUntil([this] {
            std::scoped_lock lock(mutex);
            return mountedNow;
        });
    }
    void release() {
        std::scoped_lock lock(mutex);
        letGo = true;
        changed.notify_all();
    }
};

// A scheduling loop on mains power with someone at the keyboard, whose verifications end
// at once and whose notices go nowhere: its passes decide only by the backup's state.
struct LoopOnMains {
    struct Power final : model::PowerSource {
        PowerConditions::State current() const override {
            return {false, std::nullopt, false, false};
        }
    } power;
    struct Idle final : model::IdleSource {
        std::optional<double> secondsSinceInput() const override { return seconds; }
        double seconds = 0.0;
    } idle;
    model::SchedulingActions actions;
    model::SchedulingLoop loop;

    explicit LoopOnMains(model::ProtectionModel& model,
                         model::SchedulingActions given = quietActions())
        : actions(std::move(given)), loop(model, power, idle, actions, std::nullopt) {
        loop.calendar = [] { return Calendar::utc(); };
    }

    static model::SchedulingActions quietActions() {
        model::SchedulingActions quiet;
        quiet.verify = [](Verification::Depth, std::function<void()> finished) { finished(); };
        quiet.post = [](const Notifications::Event&) {};
        return quiet;
    }
};

class BackupRunTest : public ModelTest {
protected:
    void SetUp() override {
        source = folder / "Documents";
        fs::create_directories(source);
        for (int i = 1; i <= 3; ++i)
            writeFile(source + "/file" + std::to_string(i), "content " + std::to_string(i));
        clock.set(Date::repositoryNow());
        repository = makeRepository(folder / "backup", 1);
        model = makeModel();
        serve(*model);
        model->useRepository(repository, folder / "backup");
        model->addSource(source);
    }

    std::shared_ptr<Repository> makeRepository(const std::string& at, std::uint8_t seed) {
        const auto destination = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), at, std::nullopt,
            LocalFolderDestination::Preparation::preparing);
        return Repository::create(destination, fixedKeys(seed), crashDevice, "1.0", std::nullopt, 2,
                                  Date::repositoryNow());
    }

    void serve(ProtectionModel& served) {
        auto& services = served.backupServices();
        services.makeTimer = [this] { return std::make_unique<HandTimers::Timer>(timers); };
        services.post = [this](const Notifications::Event& event) { posted.push_back(event); };
        services.computerName = "Laptop";
        services.canList = [](std::string_view) { return true; };
        services.helperStanding = [] { return SnapshotHelperClient::Standing::notInstalled; };
    }

    void backUp(void (ProtectionModel::*start)() = &ProtectionModel::startBackup) {
        (model.get()->*start)();
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    }

    std::string lockPath(const std::string& backup) const { return backup + "/writing.lock"; }
    bool lockExists() const { return fs::exists(lockPath(folder / "backup")); }
    // No file can be written into the backup (its staging folder's place taken by a
    // file), while what is there still reads.
    void blockWrites() const {
        fs::remove_all(folder / "backup/tmp");
        writeFile(folder / "backup/tmp", "not a folder");
    }
    void unblockWrites() const {
        fs::remove(folder / "backup/tmp");
        fs::create_directory(folder / "backup/tmp");
    }

    // One pass of the loop at the moment, to its end and the end of what it started.
    void passAt(model::SchedulingLoop& loop, Date at) {
        clock.set(at);
        bool done = false;
        loop.pass([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    }

    void settleErrands() {
        ASSERT_TRUE(waitUntil([&] { return model->errandsRunning() == 0; }));
    }
    // Two recovery keys added to the open backup, noted "kept" and "leaked": the leaked
    // one's file as the model lists it, nothing should the list lack it.
    std::optional<KeyFile> addKeptAndLeakedKeys() {
        model->repository()->addRecoveryKey("kept");
        model->repository()->addRecoveryKey("leaked");
        model->keys().loadKeyFiles();
        settleErrands();
        for (const KeyFile& file : model->keys().keyFiles())
            if (file.hint == "leaked") return file;
        return std::nullopt;
    }

    void placeLock(const std::string& device, Date heartbeat) {
        RepositoryLock lock{device, std::string(32, 'e'), heartbeat, heartbeat};
        writeFile(lockPath(folder / "backup"), RepositoryJSON::encoder(false).encode(lock));
    }

    TemporaryFolder folder;
    std::string source;
    std::shared_ptr<Repository> repository;
    std::unique_ptr<ProtectionModel> model;
    HandTimers timers;
    std::vector<Notifications::Event> posted;
};

TEST_F(BackupRunTest, BackUpNowCommitsASnapshotAndTellsItInOneLine) {
    // The line keeps its "." under a locale that writes decimals with a comma.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    backUp();
    std::setlocale(LC_NUMERIC, saved.c_str());

    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_TRUE(model->lastBackupSummary());
    EXPECT_THAT(*model->lastBackupSummary(),
                ::testing::MatchesRegex(R"(3 files, [0-9.]+ (bytes|KB) new, in [0-9]+\.[0-9]s)"));
    EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open);
    EXPECT_EQ(model->summary().snapshots.size(), 1u);
    EXPECT_TRUE(model->timing().schedule().lastSuccess);
    EXPECT_EQ(model->timing().schedule().lastAttempt, model->timing().schedule().lastSuccess);
    EXPECT_FALSE(model->timing().schedule().lastFailure);
    EXPECT_FALSE(lockExists());
    EXPECT_FALSE(model->holdsWriteClaim());
    EXPECT_TRUE(posted.empty());
}

// A version whose bytes the backup held already (a stopped run's pack, another
// computer's files) still says it holds what its parent did not; one that holds just
// what its parent held says it has no changes.
TEST_F(BackupRunTest, AVersionOfStoredBytesSaysItHoldsChanges) {
    backUp();
    writeFile(source + "/copy of file1", "content 1");
    clock.set(clock.now().addingTimeInterval(60));
    backUp();
    clock.set(clock.now().addingTimeInterval(60));
    backUp();
    const auto& rows = model->summary().snapshots;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].bytesNew, 0u);
    EXPECT_EQ(rows[1].change(), "changes, nothing new to store");
    EXPECT_EQ(rows[2].change(), "no changes");
}

TEST_F(BackupRunTest, AnotherComputersBackupIsNeitherThisComputersLastBackupNorItsProtection) {
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    const auto ownLast = model->timing().schedule().lastSuccess;
    ASSERT_TRUE(ownLast);
    EXPECT_EQ(model->filesInNewestBackup(), 3u);

    // Another computer opens the same backup: the one backup there is not its own.
    const auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "backup",
        std::nullopt, LocalFolderDestination::Preparation::readingOnly);
    DeviceID::Bytes otherBytes{};
    otherBytes.fill(0x42);
    const DeviceID otherDevice(otherBytes);
    const auto other = Repository::open(destination, repository->keys(), otherDevice, "test",
                                        std::nullopt, Repository::Access::readWrite)
                           .repository;
    defaults.set(ProtectionModel::deviceIDKey, otherDevice.hex());
    auto second = makeModel("/home/bob");
    serve(*second);
    second->useRepository(other, folder / "backup");
    second->refresh();
    EXPECT_EQ(second->summary().snapshots.size(), 1u);
    EXPECT_FALSE(second->timing().schedule().lastSuccess);
    EXPECT_EQ(second->filesInNewestBackup(), std::nullopt);
    EXPECT_NE(model::ModelStatus::headline(*second), model::ModelStatus::headline(*model));

    // The computer that made it still counts it as its last backup, whoever reads after.
    model->refresh();
    EXPECT_EQ(model->timing().schedule().lastSuccess, ownLast);
    EXPECT_EQ(model->filesInNewestBackup(), 3u);
}

// Another computer backs up into the backup this window has open: the next pass of the
// scheduling loop lists that backup, as the other computer's, with no backup made here,
// and this computer reads it whole; a pass that finds nothing new leaves the list alone.
TEST_F(BackupRunTest, AnotherComputersNewBackupIsListedByTheNextPassWithoutABackupHere) {
    LoopOnMains scheduling(*model);
    auto& loop = scheduling.loop;
    const auto pass = [&] {
        bool done = false;
        loop.pass([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done && model->errandsRunning() == 0; }));
    };

    backUp();
    ASSERT_EQ(model->summary().snapshots.size(), 1u);
    pass();
    EXPECT_EQ(model->summary().snapshots.size(), 1u);
    // What the backup takes on its location follows each version as it is listed.
    ASSERT_TRUE(model->footprint());
    const std::int64_t storedBefore = model->footprint()->storedBytes;
    EXPECT_EQ(storedBefore, repository->storedBytes());

    const std::string bobs = folder / "Bob";
    fs::create_directories(bobs);
    writeFile(bobs + "/notes", "bob's notes");
    const auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "backup",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    DeviceID::Bytes otherBytes{};
    otherBytes.fill(0x42);
    const auto other = Repository::open(destination, repository->keys(), DeviceID(otherBytes),
                                        "test", std::nullopt, Repository::Access::readWrite)
                           .repository;
    auto second = makeModel("/home/bob");
    serve(*second);
    second->useRepository(other, folder / "backup");
    second->addSource(bobs);
    second->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !second->work().hasTask(); }));
    ASSERT_EQ(other->snapshotIDs().size(), 2u);
    EXPECT_EQ(model->summary().snapshots.size(), 1u);

    pass();
    ASSERT_EQ(model->summary().snapshots.size(), 2u);
    ASSERT_TRUE(model->footprint());
    EXPECT_GT(model->footprint()->storedBytes, storedBefore);
    EXPECT_EQ(model->footprint()->storedBytes, repository->storedBytes());
    const model::SnapshotRow& theirs = model->summary().snapshots.back();
    EXPECT_EQ(theirs.id, other->snapshotIDs().back());
    EXPECT_FALSE(theirs.ofThisComputer);
    // The folders stored for the backup, which both models read here, and Bob's own.
    EXPECT_EQ(theirs.files, 4u);
    // This computer's own last backup is still its own.
    EXPECT_EQ(model->filesInNewestBackup(), 3u);
    // What the list now names, this computer can read.
    const auto root = BlobID::fromBytes(repository->snapshot(theirs.id).rootTree);
    ASSERT_TRUE(root);
    EXPECT_TRUE(repository->contains(*root));
    const auto entries = TreeObject::decode(repository->blob(*root));
    const std::vector<std::uint8_t> bob{'B', 'o', 'b'};
    EXPECT_TRUE(std::ranges::any_of(entries, [&](const auto& entry) { return entry.name == bob; }));

    pass();
    EXPECT_EQ(model->summary().snapshots.size(), 2u);
}

// A computer's first run into a backup that others wrote many versions into looks for
// its parent without reading their records again: the summary read them already. A
// version this computer made since that summary is still found, and is the parent.
TEST_F(BackupRunTest, TheParentIsFoundWithoutReadingOtherComputersRecordsAgain) {
    constexpr std::size_t others = 30;
    const auto place = [&] {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "backup",
            std::nullopt, LocalFolderDestination::Preparation::preparing);
    };
    const auto backUpBehindTheModel = [](Repository& into, const std::string& from) {
        RepositoryBackupTarget target(into);
        return BackupCoordinator(ReconciliationPolicy::standard)
            .run(from, SnapshotSource::Kind::folder, target, "Elsewhere", {})
            .snapshotID;
    };
    const std::string otherSource = folder / "other";
    fs::create_directories(otherSource);
    writeFile(otherSource + "/theirs", "the other computer's");
    DeviceID::Bytes otherBytes{};
    otherBytes.fill(0x42);
    const auto other = Repository::open(place(), repository->keys(), DeviceID(otherBytes), "test",
                                        std::nullopt, Repository::Access::readWrite)
                           .repository;
    ASSERT_TRUE(other->claimWriting("Desktop", Date::repositoryNow()).mayWrite());
    for (std::size_t i = 0; i < others; ++i)
        backUpBehindTheModel(*other, otherSource);
    other->releaseWriting();

    // This computer reaches the backup through a place that counts the records read
    // before a run commits (while the folder holds only the records there were).
    const auto counted = std::make_shared<ReadHookDestination>(place());
    std::atomic<bool> counting = false;
    std::atomic<std::size_t> recordsRead = 0;
    const std::string records = folder / "backup/snapshots";
    counted->beforeRead = [&](const RepoPath& path) {
        if (!counting || !ReadHookDestination::isIn(path, "snapshots")) return;
        const auto stored =
            std::distance(fs::directory_iterator(records), fs::directory_iterator());
        if (static_cast<std::size_t>(stored) == others) ++recordsRead;
    };
    const auto mine = Repository::open(counted, repository->keys(), crashDevice, "1.0",
                                       std::nullopt, Repository::Access::readWrite)
                          .repository;
    model->useRepository(mine, folder / "backup");
    model->refresh();
    ASSERT_EQ(model->summary().snapshots.size(), others);

    counting = true;
    backUp();
    ASSERT_EQ(mine->snapshotIDs().size(), others + 1) << model->lastBackupSummary().value_or("");
    const SnapshotID first = mine->snapshotIDs().back();
    EXPECT_FALSE(mine->snapshot(first).parent);
    EXPECT_EQ(recordsRead, 0u) << "the first run read other computers' records again";

    // A version of this computer's that the summary has not seen, and another of the
    // other computer's after it: the next run still finds its own and starts from it.
    counting = false;
    ASSERT_TRUE(mine->claimWriting("Laptop", Date::repositoryNow()).mayWrite());
    const SnapshotID unseen = backUpBehindTheModel(*mine, source);
    mine->releaseWriting();
    ASSERT_TRUE(other->claimWriting("Desktop", Date::repositoryNow()).mayWrite());
    backUpBehindTheModel(*other, otherSource);
    other->releaseWriting();
    backUp();
    ASSERT_EQ(mine->snapshotIDs().size(), others + 4);
    EXPECT_EQ(mine->snapshot(mine->snapshotIDs().back()).parent, unseen.value());
}

TEST_F(BackupRunTest, SummaryLinesFollowTheStatistics) {
    struct Case {
        std::uint64_t files, bytesNew, unreadable, unstable;
        double seconds;
        std::string line;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0.04, "1 file, nothing new, in 0.0s"},
        {2, 0, 0, 0, 3.04, "2 files, nothing new, in 3.0s"},
        {2, 0, 0, 0, 59.96, "2 files, nothing new, in 60.0s"},
        {1, 0, 1, 0, 1,
         "1 file, nothing new, in 1.0s. 1 item could not be read and is not in "
         "this backup. The next backup tries it again."},
        {3, 0, 2, 2, 0.2,
         "3 files, nothing new, in 0.2s. 2 items could not be read and are not in this backup. "
         "The next backup tries them again. 2 files kept changing while being copied and may be "
         "incomplete."},
        {1, 0, 0, 1, 1,
         "1 file, nothing new, in 1.0s. 1 file kept changing while being copied "
         "and may be incomplete."},
    };
    for (const Case& c : cases) {
        SnapshotStats stats;
        stats.files = c.files;
        stats.bytesNew = c.bytesNew;
        stats.unreadableFiles = c.unreadable;
        stats.unstableFiles = c.unstable;
        EXPECT_EQ(ProtectionModel::describe(stats, c.seconds), c.line);
    }
    SnapshotStats some;
    some.files = 1'234;
    some.bytesNew = 1;
    EXPECT_THAT(ProtectionModel::describe(some, 2), ::testing::StartsWith("1,234 files, "));
    EXPECT_THAT(ProtectionModel::describe(some, 2), ::testing::EndsWith(" new, in 2.0s"));
}

// A file the person may not read does not fail the backup: the backup is made, the
// line names the file and why, nothing is posted as a failure, and the next backup,
// once the file can be read, takes it in.
TEST_F(BackupRunTest, AFileThatCannotBeReadIsNamedAndTheBackupCountsAsMade) {
    writeFile(source + "/locked.txt", "root's");
    // Reads of that one file are refused, as the system refuses them to a person
    // without permission; the test runs as root, where nothing is refused.
    model->backupServices().readContent = [](int fd, std::uint8_t* into, std::size_t count,
                                             std::uint64_t offset) -> ssize_t {
        const auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
        if (path.filename() == "locked.txt") {
            errno = EACCES;
            return -1;
        }
        return ::pread(fd, into, count, static_cast<off_t>(offset));
    };
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_TRUE(model->lastBackupSummary());
    EXPECT_THAT(
        *model->lastBackupSummary(),
        ::testing::EndsWith(". 1 file could not be read and is not in this backup: " + source +
                            "/locked.txt (you do not have permission to read it). The "
                            "next backup tries it again."));
    // The window's notice names it the same way.
    EXPECT_EQ(model->unreadableNote(),
              "1 file could not be read and is not in this backup: " + source +
                  "/locked.txt (you do not have permission to read it). The next backup tries "
                  "it again.");
    EXPECT_TRUE(model->timing().schedule().lastSuccess);
    EXPECT_FALSE(model->timing().schedule().lastFailure);
    EXPECT_TRUE(posted.empty());

    model->backupServices().readContent = {};
    clock.set(Date(clock.now().timeIntervalSinceReferenceDate + 60));
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 2u);
    ASSERT_TRUE(model->lastBackupSummary());
    EXPECT_THAT(*model->lastBackupSummary(), ::testing::StartsWith("4 files, "));
    EXPECT_THAT(*model->lastBackupSummary(), ::testing::Not(::testing::HasSubstr("could not")));
    EXPECT_FALSE(model->unreadableNote());
}

// Another device's lock is taken over only once this computer has seen it unchanged
// for five minutes by its own clock, whatever the dates in it say.
TEST_F(BackupRunTest, AnotherDevicesLockRefusesUntilSeenUnchangedForFiveMinutes) {
    double watched = 0;
    WriterLock::Timing watching;
    watching.elapsed = [&watched] { return watched; };
    repository->setWriterLockTiming(watching);
    const Date now = clock.now();
    // Its heartbeat an hour old: by the dates alone it would look abandoned.
    placeLock("Desk", Date(now.timeIntervalSinceReferenceDate - 3600));
    for (const double seen : {0.0, 300.0}) {
        watched = seen;
        backUp();
        EXPECT_TRUE(repository->snapshotIDs().empty()) << seen;
        ASSERT_TRUE(model->lockWarning());
        EXPECT_THAT(*model->lockWarning(), ::testing::HasSubstr("is using this backup"));
        EXPECT_FALSE(model->timing().schedule().lastAttempt);
        EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open);
        EXPECT_TRUE(lockExists());  // still the other device's
    }

    watched = 300.001;
    backUp();
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_TRUE(model->lockWarning());
    EXPECT_THAT(*model->lockWarning(), ::testing::HasSubstr("Desk"));
    EXPECT_FALSE(lockExists());
    repository->setWriterLockTiming({});
}

// A Back Up Now that another computer's lock held back starts on its own at the first
// pass of the scheduling loop after that lock is gone, as its note promises, though no
// scheduled backup is due; while the lock stands, each pass asks again and nothing runs.
TEST_F(BackupRunTest, ABackUpNowHeldBackByAnotherLockStartsOnceTheLockIsFreed) {
    LoopOnMains scheduling(*model);
    auto& loop = scheduling.loop;
    const auto passAfter = [&](double seconds) {
        passAt(loop, Date(clock.now().timeIntervalSinceReferenceDate + seconds));
    };

    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    clock.set(Date(clock.now().timeIntervalSinceReferenceDate + 60));
    placeLock("Desk", clock.now());
    backUp();
    ASSERT_TRUE(model->lockWarning());
    EXPECT_THAT(*model->lockWarning(), ::testing::HasSubstr("It will start on its own"));
    EXPECT_TRUE(model->backupWaitsForLock());
    EXPECT_FALSE(model->timing().schedule().isDue(clock.now()));

    passAfter(60);
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    EXPECT_TRUE(model->backupWaitsForLock());
    EXPECT_TRUE(lockExists());  // still the other computer's

    fs::remove(lockPath(folder / "backup"));
    passAfter(60);
    EXPECT_EQ(repository->snapshotIDs().size(), 2u);
    EXPECT_FALSE(model->lockWarning());
    EXPECT_FALSE(model->backupWaitsForLock());

    // Started once: the next pass, nothing being due, starts nothing.
    passAfter(60);
    EXPECT_EQ(repository->snapshotIDs().size(), 2u);
}

// What the person asked for and another computer's lock held back runs in the first pass
// after the lock is gone: before a check that is due (a deep one takes hours), and
// outside set hours with the daily backup due, as those hours and the power are the
// schedule's. The person's backup is the due run too: one version, not two. The check
// it went before comes in a later pass.
TEST_F(BackupRunTest, ABackUpNowHeldBackByALockRunsFirstAndAtAnyHourOnceTheLockIsFreed) {
    // Checks run as long as the test holds them.
    std::vector<std::function<void()>> checks;
    auto actions = LoopOnMains::quietActions();
    actions.verify = [&](Verification::Depth, std::function<void()> finished) {
        checks.push_back(std::move(finished));
    };
    LoopOnMains scheduling(*model, actions);
    auto& loop = scheduling.loop;
    // One pass: the versions must be there before any check the pass holds open is let go.
    const auto passExpecting = [&](std::size_t versions, std::size_t checksStarted) {
        clock.set(clock.now().addingTimeInterval(60));
        bool done = false;
        loop.pass([&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return repository->snapshotIDs().size() == versions; }))
            << repository->snapshotIDs().size();
        if (checksStarted > 0) {
            EXPECT_TRUE(waitUntil([&] { return !checks.empty(); }));
        }
        EXPECT_EQ(checks.size(), checksStarted);
        ASSERT_TRUE(waitUntil([&] {
            for (auto& check : std::exchange(checks, {}))
                check();
            return done;
        }));
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    };
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);

    struct Case {
        const char* name;
        bool checkDue;
        bool hoursExcludeNow;
    };
    std::size_t versions = 1;
    for (const Case& c : {Case{"a check due", true, false},
                          Case{"outside the set hours, the daily backup due", false, true}}) {
        SCOPED_TRACE(c.name);
        // A day on, so the daily backup is due as well.
        clock.set(clock.now().addingTimeInterval(86'400 + 60));
        scheduling.idle.seconds = c.checkDue ? 1000.0 : 0.0;
        const int hour = Calendar::utc().hourOfDay(clock.now().unixTime());
        model->timing().setWindow({(hour + 2) % 24, (hour + 3) % 24, c.hoursExcludeNow});
        ASSERT_TRUE(model->timing().schedule().isDue(clock.now()));
        placeLock("Desk", clock.now());
        backUp();
        ASSERT_EQ(repository->snapshotIDs().size(), versions);
        ASSERT_TRUE(model->backupWaitsForLock());

        fs::remove(lockPath(folder / "backup"));
        passExpecting(++versions, 0);
        EXPECT_FALSE(model->backupWaitsForLock());
        EXPECT_FALSE(model->lockWarning());
        // Nothing waits now: the check due goes ahead, and no second version is made.
        passExpecting(versions, c.checkDue ? 1u : 0u);
    }
}

// A scheduled run that the lock held back is still the schedule's: once the lock is
// free it starts again within the set hours only, as any scheduled run does, and the
// person's press is what starts at any hour.
TEST_F(BackupRunTest, AScheduledRunHeldBackByALockStartsAgainOnlyWithinTheSetHours) {
    LoopOnMains scheduling(*model);
    auto& loop = scheduling.loop;
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);

    // A day on, in the hour the backups may run, another writer holds the lock.
    const Date inHours = clock.now().addingTimeInterval(86'400 + 60);
    const int hour = Calendar::utc().hourOfDay(inHours.unixTime());
    model->timing().setWindow({hour, (hour + 1) % 24, true});
    placeLock("Desk", inHours);
    passAt(loop, inHours);
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_TRUE(model->backupWaitsForLock());
    EXPECT_FALSE(model->personWaitsForLock());
    ASSERT_TRUE(model->lockWarning());
    EXPECT_THAT(*model->lockWarning(), ::testing::HasSubstr("It will start on its own"));

    // Past the hours, whether the other writer still holds the lock or is done, nothing
    // starts the run once it is free: no note promises that start, and none stands
    // still saying since when the other writes; the hours are what hold it back.
    const auto heldBackByTheHoursAlone = [&] {
        EXPECT_EQ(repository->snapshotIDs().size(), 1u);
        EXPECT_FALSE(model->backupWaitsForLock());
        EXPECT_FALSE(model->lockWarning());
        ASSERT_TRUE(model->windowWarning());
        EXPECT_THAT(*model->windowWarning(), ::testing::StartsWith("Backups are set to run "));
        EXPECT_NE(model::ModelStatus::menuBar(*model).icon, MenuBarSummary::Icon::idle);
    };
    passAt(loop, inHours.addingTimeInterval(3600));
    heldBackByTheHoursAlone();
    // Freed two hours later, outside the hours: nothing starts.
    fs::remove(lockPath(folder / "backup"));
    passAt(loop, inHours.addingTimeInterval(2 * 3600));
    heldBackByTheHoursAlone();
    // Back within the hours the next day, the schedule's run goes ahead.
    passAt(loop, inHours.addingTimeInterval(86'400));
    EXPECT_TRUE(waitUntil([&] { return repository->snapshotIDs().size() == 2u; }));
    EXPECT_FALSE(model->backupWaitsForLock());
}

// A Back Up Now pressed as a backup starts (the due scheduled one, or one pressed a
// moment before), while it still reads the free space and claims the lock and before
// the window shows it running, is that backup: one version, nothing stopped part way
// and no failure told. Pressed once that backup has made its version (as it updates the
// copies), it is a backup of its own, run after the first ends.
TEST_F(BackupRunTest, ABackUpNowAsABackupStartsMakesOneVersion) {
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    // The first run of each case waits in the free space or the network reading until
    // the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool letGo = true;
    const auto hold = [&] {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
    };
    bool holdAfterVersion = false;
    auto& services = model->backupServices();
    services.freeSpace = [&]() -> std::optional<std::int64_t> {
        if (!holdAfterVersion) hold();
        return std::nullopt;
    };
    services.network = [&] {
        if (holdAfterVersion) hold();
        return NetworkConditions::State::unknown();
    };
    LoopOnMains scheduling(*model);
    struct Case {
        const char* name;
        bool scheduled;
        bool afterVersion;
        std::size_t versionsMade;
    };
    std::size_t versions = 1;
    for (const Case& c : {Case{"as the scheduled backup starts", true, false, 1},
                          Case{"as a backup pressed before starts", false, false, 1},
                          Case{"once a backup has made its version", false, true, 2}}) {
        SCOPED_TRACE(c.name);
        writeFile(source + "/file1", c.name);
        // A day on: the daily backup is due.
        clock.set(clock.now().addingTimeInterval(86'400 + 60));
        ASSERT_TRUE(model->timing().schedule().isDue(clock.now()));
        {
            const std::scoped_lock lock(mutex);
            waiting = 0;
            letGo = false;
        }
        holdAfterVersion = c.afterVersion;
        bool done = !c.scheduled;
        if (c.scheduled)
            scheduling.loop.pass([&] { done = true; });
        else
            model->startBackup();
        ASSERT_TRUE(waitUntil([&] {
            const std::scoped_lock lock(mutex);
            return waiting == 1;
        }));
        if (!c.afterVersion) {
            ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open);
        }
        model->startBackup();
        {
            const std::scoped_lock lock(mutex);
            letGo = true;
        }
        changed.notify_all();
        ASSERT_TRUE(waitUntil([&] { return done && !model->work().hasTask(); }));
        ASSERT_TRUE(settleQueued());
        versions += c.versionsMade;
        EXPECT_EQ(repository->snapshotIDs().size(), versions);
        EXPECT_FALSE(model->timing().schedule().lastFailure);
        EXPECT_TRUE(posted.empty());
    }
}

// A removal held back by another computer's lock says it goes ahead on its own, and the
// first pass after the lock is gone carries it out.
TEST_F(BackupRunTest, ARemovalHeldBackByALockIsCarriedOutOnceTheLockIsFreed) {
    LoopOnMains scheduling(*model);
    for (int i = 0; i < 3; ++i) {
        writeFile(source + "/file1", "version " + std::to_string(i));
        backUp();
        clock.set(clock.now().addingTimeInterval(3600));
    }
    ASSERT_EQ(repository->snapshotIDs().size(), 3u);
    const auto settle = [&] {
        ASSERT_TRUE(waitUntil([&] { return model->errandsRunning() == 0; }));
    };
    model->maintenance().chooseRetention(RetentionPolicy::lastN(1));
    settle();
    model->maintenance().planPrune();
    settle();
    clock.set(clock.now().addingTimeInterval(7 * 86'400 + 3600));
    placeLock("Desk", clock.now());
    model->maintenance().carryOutPrune();
    settle();
    ASSERT_TRUE(model->maintenance().pruneSummary());
    EXPECT_THAT(*model->maintenance().pruneSummary(), ::testing::HasSubstr("Desk"));
    EXPECT_TRUE(model->maintenance().pruneWaitsForLock());
    EXPECT_EQ(repository->snapshotIDs().size(), 3u);

    fs::remove(lockPath(folder / "backup"));
    clock.set(clock.now().addingTimeInterval(60));
    bool done = false;
    scheduling.loop.pass([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    settle();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    EXPECT_FALSE(model->maintenance().pruneWaitsForLock());
    ASSERT_TRUE(model->maintenance().pruneSummary());
    EXPECT_THAT(*model->maintenance().pruneSummary(), ::testing::StartsWith("Removed 2 backups"));
}

// A key's removal that another computer's live claim holds back (that computer a process
// of its own, renewing its claim while it writes) waits, saying so and that the key still
// opens the backup, where it once promised a start that nothing made; a pass while that
// computer still writes leaves it waiting, and the first pass once it has finished
// removes the key.
TEST_F(BackupRunTest, AKeyRemovalHeldBackByAnotherComputersClaimIsCarriedOutOnceItFrees) {
    const std::string place = folder / "shared";
    const auto shared = backupOfTwoComputers(place);
    model->useRepository(shared, place);
    LoopOnMains scheduling(*model);
    const auto leaked = addKeptAndLeakedKeys();
    ASSERT_TRUE(leaked);
    const KeyFile file = *leaked;
    const std::string stored = place + "/keys/" + file.keyID + ".key";

    const std::string go = folder / "go";
    BackupProcess desk({"computer", place, "7", "30", "0", "60", "backup", source, go},
                       runtimeFolderIn(folder, "desk"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(go + ".claimed"); }));
    model->keys().removeKey(file);
    settleErrands();
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_TRUE(model->keys().removalWaits(file));
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    ASSERT_TRUE(model->keys().keyRemovalWaiting());
    EXPECT_EQ(*model->keys().keyRemovalWaiting(),
              "Computer 7 is using this backup, and two computers writing to one backup at the "
              "same time can damage it, so the key is not removed yet: it still opens this "
              "backup. Tandrel removes it on its own once the backup is free, whenever this "
              "backup is open, also after Tandrel quits and starts again.");
    passAt(scheduling.loop, clock.now().addingTimeInterval(60));
    settleErrands();
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_TRUE(model->keys().removalWaitsForLock());

    std::ofstream(go).flush();
    EXPECT_THAT(desk.finish(), ::testing::StartsWith("committed"));
    passAt(scheduling.loop, clock.now().addingTimeInterval(60));
    settleErrands();
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_FALSE(model->keys().removalWaitsForLock());
    EXPECT_EQ(model->keys().keyRemovalWaiting(), std::nullopt);
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    EXPECT_EQ(model->keys().keyFiles()[0].hint, "kept");
}

// A key's removal waiting for another computer belongs to its backup: with another backup
// open it is neither said nor carried out, even once the lock is gone. A new run of the
// program over that backup, on the same settings, says that the removal asked for before
// the quit waits, and its first pass carries it out; the run that asked for it, opening
// the backup again, finds the key gone and nothing left to wait for.
TEST_F(BackupRunTest, AWaitingKeyRemovalWaitsForItsBackupAndOutlivesTheRun) {
    LoopOnMains scheduling(*model);
    const auto leaked = addKeptAndLeakedKeys();
    ASSERT_TRUE(leaked);
    const KeyFile file = *leaked;
    const std::string stored = folder / ("backup/keys/" + file.keyID + ".key");
    const std::string kept = "keyRemovalsWaiting." + model->summary().repositoryID;
    placeLock("Desk", clock.now());
    model->keys().removeKey(file);
    settleErrands();
    ASSERT_TRUE(model->keys().removalWaitsForLock());
    EXPECT_EQ(defaults.value(kept), nlohmann::json::array({file.keyID}));

    const auto other = makeRepository(folder / "other", 2);
    model->useRepository(other, folder / "other");
    EXPECT_FALSE(model->keys().removalWaitsForLock());
    EXPECT_EQ(model->keys().keyRemovalWaiting(), std::nullopt);
    fs::remove(lockPath(folder / "backup"));
    passAt(scheduling.loop, clock.now().addingTimeInterval(60));
    settleErrands();
    EXPECT_TRUE(fs::exists(stored));

    // A new run over the same backup.
    auto later = makeModel();
    serve(*later);
    later->useRepository(repository, folder / "backup");
    EXPECT_TRUE(later->keys().removalWaitsForLock());
    EXPECT_TRUE(later->keys().removalWaits(file));
    ASSERT_TRUE(later->keys().keyRemovalWaiting());
    {
        LoopOnMains laterLoop(*later);
        bool done = false;
        laterLoop.loop.pass([&] { done = true; });
        ASSERT_TRUE(waitUntil(
            [&] { return done && later->errandsRunning() == 0 && !later->work().hasTask(); }));
    }
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_FALSE(later->keys().removalWaitsForLock());
    EXPECT_EQ(later->keys().keyRemovalProblem(), std::nullopt);
    later.reset();
    EXPECT_EQ(defaults.value(kept), std::nullopt);

    model->useRepository(repository, folder / "backup");
    passAt(scheduling.loop, clock.now().addingTimeInterval(60));
    settleErrands();
    EXPECT_FALSE(model->keys().removalWaitsForLock());
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    EXPECT_EQ(defaults.value(kept), std::nullopt);
}

// What the settings hold of waiting removals is taken up only where it is a key file's ID,
// and one that names no key file of the backup (another computer removed it, or the
// settings were edited) is dropped at the first pass, removing nothing and saying nothing.
TEST_F(BackupRunTest, WaitingRemovalsKeptInTheSettingsAreTakenAsKeyIDsOnly) {
    ASSERT_TRUE(addKeptAndLeakedKeys());
    const auto before = repository->keyFiles();
    const std::string kept = "keyRemovalsWaiting." + model->summary().repositoryID;
    for (const nlohmann::json& stored :
         {nlohmann::json("0123456789abcdef0123456789abcdef"),
          nlohmann::json::array({42, "../../keys", std::string(32, 'A'), std::string(33, 'a'),
                                 nlohmann::json::object()}),
          nlohmann::json::array({std::string(32, 'b'), std::string(32, 'b')})}) {
        SCOPED_TRACE(stored.dump());
        defaults.set(kept, stored);
        auto later = makeModel();
        serve(*later);
        later->useRepository(repository, folder / "backup");
        const bool anyID = stored.is_array() && stored.front().is_string() &&
                           stored.front().get<std::string>() == std::string(32, 'b');
        EXPECT_EQ(later->keys().removalWaitsForLock(), anyID);
        LoopOnMains laterLoop(*later);
        bool done = false;
        laterLoop.loop.pass([&] { done = true; });
        ASSERT_TRUE(waitUntil(
            [&] { return done && later->errandsRunning() == 0 && !later->work().hasTask(); }));
        EXPECT_FALSE(later->keys().removalWaitsForLock());
        EXPECT_EQ(later->keys().keyRemovalProblem(), std::nullopt);
        EXPECT_EQ(repository->keyFiles(), before);
        if (anyID) {
            EXPECT_EQ(defaults.value(kept), std::nullopt);
        }
    }
}

// While a backup waits for another writer, the tray says what it waits for instead of
// "protected"; once a backup runs again, it is protected again. A later claim refused for
// another cause ends the wait: the tray and the retries both follow the last claim, and a
// refusal that lasts until something is put right is never "protected" either.
TEST_F(BackupRunTest, TheTrayNeverSaysProtectedWhileABackupWaitsForAnotherWriter) {
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_EQ(model::ModelStatus::menuBar(*model).icon, MenuBarSummary::Icon::protected_);
    clock.set(clock.now().addingTimeInterval(60));
    placeLock("Desk", clock.now().addingTimeInterval(-10));
    backUp();
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_TRUE(model->lockWarning());
    EXPECT_TRUE(model->backupWaitsForLock());
    EXPECT_EQ(model::ModelStatus::menuBar(*model),
              (MenuBarSummary::Summary{MenuBarSummary::Icon::idle, *model->lockWarning()}));

    fs::remove(lockPath(folder / "backup"));  // the other computer is done
    blockWrites();                            // and no note can be left now
    // Refused at every try for a cause no other writer's end takes away: neither the
    // headline, the tray nor the widget says "protected" meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        clock.set(clock.now().addingTimeInterval(60));
        backUp();
        EXPECT_EQ(repository->snapshotIDs().size(), 1u);
        ASSERT_TRUE(model->lockWarning());
        EXPECT_THAT(*model->lockWarning(), ::testing::HasSubstr("could not leave its note"));
        EXPECT_FALSE(model->backupWaitsForLock());
        EXPECT_TRUE(model->writingRefused());
        const auto headline = model::ModelStatus::headline(*model);
        EXPECT_EQ(headline.text, "Backups are not working");
        EXPECT_EQ(headline.tone, ScreenStanding::Tone::attention);
        EXPECT_EQ(model::ModelStatus::menuBar(*model).icon, MenuBarSummary::Icon::needsAttention);
        EXPECT_EQ(model::ModelStatus::widgetState(*model).headline, "Backups are not working");
    }

    unblockWrites();
    clock.set(clock.now().addingTimeInterval(60));
    backUp();
    EXPECT_EQ(repository->snapshotIDs().size(), 2u);
    EXPECT_FALSE(model->backupWaitsForLock());
    EXPECT_FALSE(model->writingRefused());
    EXPECT_EQ(model::ModelStatus::headline(*model).text, "You're protected");
    EXPECT_EQ(model::ModelStatus::menuBar(*model).icon, MenuBarSummary::Icon::protected_);
}

// A run whose lock record cannot be written would write where no other computer sees
// it: it does not start, and says why.
TEST_F(BackupRunTest, AClaimThatCannotLeaveItsRecordStartsNoRun) {
    blockWrites();
    backUp();
    EXPECT_TRUE(repository->snapshotIDs().empty());
    ASSERT_TRUE(model->lockWarning());
    EXPECT_THAT(*model->lockWarning(), ::testing::HasSubstr("could not leave its note"));
    EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open);
}

TEST_F(BackupRunTest, FreeSpaceShortOfTheEstimateStopsBeforeTheLock) {
    // A first backup's estimate is the size of the chosen folders; a later one's is
    // twice the newest backup's new bytes.
    backUp();
    const auto newBytes = model->summary().snapshots.back().bytesNew;
    ASSERT_GT(newBytes, 0u);

    // Free space is given relative to the estimate of the moment: twice the newest
    // backup's new bytes.
    struct Case {
        std::optional<std::int64_t> overEstimate;
        bool runs;
        bool warns;
    };
    const Case cases[] = {
        {-1, false, true},
        {0, true, true},
        {DiskSpace::headroom - 1, true, true},
        {DiskSpace::headroom, true, false},
        {std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overEstimate ? std::to_string(*c.overEstimate) : "unknown");
        const std::int64_t needed =
            2 * static_cast<std::int64_t>(model->summary().snapshots.back().bytesNew);
        model->backupServices().freeSpace = [&]() -> std::optional<std::int64_t> {
            if (!c.overEstimate) return std::nullopt;
            return needed + *c.overEstimate;
        };
        const auto before = model->timing().schedule().lastAttempt;
        const auto count = repository->snapshotIDs().size();
        clock.set(Date(clock.now().timeIntervalSinceReferenceDate + 1));
        backUp();
        EXPECT_EQ(model->spaceWarning().has_value(), c.warns);
        EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open);
        EXPECT_FALSE(lockExists());
        EXPECT_EQ(repository->snapshotIDs().size(), count + (c.runs ? 1 : 0));
        if (!c.runs) {
            EXPECT_EQ(model->timing().schedule().lastAttempt, before);
            ASSERT_TRUE(model->spaceWarning());
            EXPECT_EQ(model->spaceWarning(), DiskSpace::check(needed - 1, needed).sentence());
        }
    }
}

TEST_F(BackupRunTest, HeartbeatRenewsEveryIntervalWhileHeldAndStopsAtRelease) {
    // The whole-computer branch waits in the helper's mount while the test looks.
    HeldMount mount;
    mount.folder = folder / "mounted";
    fs::create_directories(mount.folder);
    writeFile(mount.folder + "/only", "x");
    mount.serve(model->backupServices());
    model->setWholeComputer(true);
    model->startBackup();
    ASSERT_TRUE(mount.waitForMount());
    ASSERT_TRUE(model->holdsWriteClaim());
    ASSERT_EQ(timers.live.size(), 1u);
    EXPECT_EQ((*timers.live.begin())->intervals.front(), std::chrono::seconds(60));

    const auto heartbeatAt = [&] {
        std::ifstream file(lockPath(folder / "backup"));
        std::string text((std::istreambuf_iterator<char>(file)), {});
        return RepositoryJSON::decoder()
            .decode<RepositoryLock>(std::span<const std::uint8_t>(bytesOf(text)))
            .heartbeatAt;
    };
    const Date first = heartbeatAt();
    for (int minute = 1; minute <= 2; ++minute) {
        clock.set(Date(first.timeIntervalSinceReferenceDate + 60 * minute));
        timers.fireAll();
        ASSERT_TRUE(waitUntil([&] {
            return heartbeatAt().timeIntervalSinceReferenceDate ==
                   first.timeIntervalSinceReferenceDate + 60 * minute;
        }));
    }
    EXPECT_EQ(model->heartbeatsSent(), 2u);
    mount.release();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    EXPECT_TRUE(timers.live.empty());
    EXPECT_FALSE(model->holdsWriteClaim());
    EXPECT_FALSE(lockExists());
    EXPECT_EQ(mount.unmounted, std::vector<std::string>{mount.folder});
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    EXPECT_EQ(repository->snapshot(repository->snapshotIDs().back()).stats.files, 1u);
    EXPECT_FALSE(model->snapshotNote());
}

TEST_F(BackupRunTest, AWholeComputerRunWithoutTheHelperReadsLiveAndOneThatFailsSaysWhy) {
    auto& services = model->backupServices();
    const std::string live = folder / "live";
    fs::create_directories(live);
    writeFile(live + "/a", "a");
    writeFile(live + "/b", "b");
    services.dataVolume = live;
    services.freeSpace = [] { return std::optional<std::int64_t>(); };
    int asked = 0;
    int unmounted = 0;
    services.mountFreshSnapshot = [&]() -> SnapshotHelperClient::Mounted {
        ++asked;
        throw SnapshotHelperClient::Failure::helperUnreachable("no socket");
    };
    services.unmount = [&](const std::string&) { ++unmounted; };
    model->setWholeComputer(true);

    // Not installed: the live volume, no note, nothing mounted.
    model->setSnapshotNote(std::string("from before"));
    backUp();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(model->snapshotNote());
    EXPECT_EQ(model->snapshotHelperStanding(), SnapshotHelperClient::Standing::notInstalled);
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    EXPECT_EQ(repository->snapshot(repository->snapshotIDs().back()).stats.files, 2u);

    // Ready but failing: the live volume again, with the failure's sentence.
    services.helperStanding = [] { return SnapshotHelperClient::Standing::ready; };
    writeFile(live + "/c", "c");
    backUp();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(model->snapshotNote());
    EXPECT_EQ(*model->snapshotNote(),
              SnapshotHelperClient::Failure::helperUnreachable("no socket").sentence());
    EXPECT_EQ(model->snapshotHelperStanding(), SnapshotHelperClient::Standing::ready);
    ASSERT_EQ(repository->snapshotIDs().size(), 2u);
    EXPECT_EQ(repository->snapshot(repository->snapshotIDs().back()).stats.files, 3u);
    EXPECT_EQ(unmounted, 0);
    EXPECT_FALSE(lockExists());
}

TEST_F(BackupRunTest, AnEmptiedSourceIsRefusedNamedAndThenBackedUpAnyway) {
    // The refusal needs a sizeable earlier backup to compare with.
    for (int i = 4; i <= 60; ++i)
        writeFile(source + "/file" + std::to_string(i), "x");
    const std::string other = folder / "Pictures";
    fs::create_directories(other);
    writeFile(other + "/photo", "p");
    model->addSource(other);
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    for (const auto& entry : fs::directory_iterator(source))
        fs::remove(entry.path());

    backUp();
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    ASSERT_TRUE(model->emptySourceWarning());
    EXPECT_THAT(*model->emptySourceWarning(), ::testing::HasSubstr("Documents"));
    ASSERT_TRUE(model->timing().schedule().lastFailure);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), Notifications::Event::sourceLookedEmpty("Documents"));
    EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open);
    EXPECT_FALSE(lockExists());

    backUp(&ProtectionModel::backUpAnyway);
    EXPECT_FALSE(model->emptySourceWarning());
    EXPECT_EQ(repository->snapshotIDs().size(), 2u);
    EXPECT_FALSE(model->timing().schedule().lastFailure);
    EXPECT_FALSE(model->acceptEmptySourceNextTime());
}

TEST_F(BackupRunTest, AMountedSnapshotIsUnmountedOnceAlsoWhenTheRunIsRefused) {
    const std::string mounted = folder / "mounted";
    fs::create_directories(mounted);
    for (int i = 0; i < 60; ++i)
        writeFile(mounted + "/f" + std::to_string(i), "x");
    auto& services = model->backupServices();
    std::vector<std::string> unmounted;
    services.helperStanding = [] { return SnapshotHelperClient::Standing::ready; };
    services.mountFreshSnapshot = [&] {
        return SnapshotHelperClient::Mounted{mounted, {"/boot", "/home"}, 3, {"/home/nina/VMs"}};
    };
    services.unmount = [&](const std::string& at) { unmounted.push_back(at); };
    services.freeSpace = [] { return std::optional<std::int64_t>(); };
    model->setWholeComputer(true);
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    EXPECT_EQ(unmounted, std::vector<std::string>{mounted});
    // What the helper mounted as it is, not from a snapshot, is named after the run,
    // with the count of those the helper's reply had no room to name.
    // What it could read in no way (an empty folder in the snapshot) is named first.
    const std::string named =
        "These places could not be read and are not in this backup: /home/nina/VMs. These "
        "places were read as they are, not from the snapshot: /boot, /home, and 3 more.";
    ASSERT_TRUE(model->lastBackupSummary());
    EXPECT_THAT(*model->lastBackupSummary(), ::testing::HasSubstr(named));
    ASSERT_TRUE(model->snapshotNote());
    EXPECT_EQ(*model->snapshotNote(), named);

    // Places the helper found but could not name are counted in a sentence of their own.
    services.mountFreshSnapshot = [&] {
        return SnapshotHelperClient::Mounted{mounted, {}, 0, {}, 2};
    };
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 2u);
    ASSERT_TRUE(model->snapshotNote());
    EXPECT_EQ(*model->snapshotNote(), "2 places could not be read and are not in this backup.");

    for (const auto& entry : fs::directory_iterator(mounted))
        fs::remove(entry.path());
    backUp();
    EXPECT_EQ(repository->snapshotIDs().size(), 2u);
    EXPECT_TRUE(model->emptySourceWarning());
    EXPECT_EQ(unmounted, (std::vector<std::string>{mounted, mounted, mounted}));
    EXPECT_FALSE(lockExists());
}

TEST_F(BackupRunTest, AWholeComputerBackupReadsTheViewHandedOverAndLetsItGoAtItsEnd) {
    // The mount folder the helper names shows nothing; the snapshot is in the view.
    const std::string named = folder / "named";
    const std::string shown = folder / "shown";
    fs::create_directories(named);
    fs::create_directories(shown);
    for (int i = 0; i < 60; ++i)
        writeFile(shown + "/f" + std::to_string(i), "x");
    auto& services = model->backupServices();
    std::vector<std::string> unmounted;
    std::weak_ptr<const FileDescriptor> handed;
    services.helperStanding = [] { return SnapshotHelperClient::Standing::ready; };
    services.mountFreshSnapshot = [&] {
        auto view = std::make_shared<const FileDescriptor>(
            ::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        handed = view;
        return SnapshotHelperClient::Mounted{named, {}, 0, {}, 0, view};
    };
    services.unmount = [&](const std::string& at) {
        // Given back as the run's last step, with the view closed just before: a
        // snapshot given back while still open keeps its space until it is closed.
        EXPECT_TRUE(handed.expired());
        unmounted.push_back(at);
    };
    services.freeSpace = [] { return std::optional<std::int64_t>(); };
    model->setWholeComputer(true);
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);
    EXPECT_EQ(repository->snapshot(repository->snapshotIDs().back()).stats.files, 60u);
    EXPECT_EQ(unmounted, std::vector<std::string>{named});
    EXPECT_TRUE(handed.expired());
}

// The helper lets the view go while a run reads it (it stopped, or gave the mount
// back): its nested places may show empty from then on, so the run commits nothing,
// whether it read on or its source then looked empty, and says why in a sentence; the
// next run, with a view held whole, commits every file.
TEST_F(BackupRunTest, ARunWhoseViewIsLostCommitsNothingAndSaysSo) {
    const std::string shown = folder / "shown";
    const std::string away = folder / "away";
    fs::create_directories(shown);
    for (int i = 0; i < 60; ++i)
        writeFile(shown + "/f" + std::to_string(i), "x" + std::to_string(i));
    auto& services = model->backupServices();
    services.helperStanding = [] { return SnapshotHelperClient::Standing::ready; };
    services.freeSpace = [] { return std::optional<std::int64_t>(); };
    services.unmount = [](const std::string&) {};
    // The helper's end of each mount's connection, which a stopping helper closes.
    std::shared_ptr<HelperSocket> helperEnd;
    bool loseAtMount = false;
    services.mountFreshSnapshot = [&] {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        helperEnd = std::make_shared<HelperSocket>(ends[1]);
        if (loseAtMount) helperEnd.reset();
        return SnapshotHelperClient::Mounted{folder / "named",
                                             {},
                                             0,
                                             {},
                                             0,
                                             std::make_shared<const FileDescriptor>(::open(
                                                 shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                                             std::make_shared<const HelperSocket>(ends[0])};
    };
    model->setWholeComputer(true);
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 1u);

    const std::string lost = SnapshotHelperClient::ViewLost().what();
    const struct {
        const char* when;
        bool atMount;  // else at the run's first read
        bool looksEmpty;
    } cases[] = {{"lost while it reads", false, false},
                 {"lost before it reads, and its source looks empty", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        loseAtMount = c.atMount;
        // Something to read: unchanged files are taken over from the last backup unread.
        writeFile(shown + "/f0", c.when);
        if (c.looksEmpty) {
            fs::rename(shown, away);
            fs::create_directories(shown);
        }
        std::atomic<bool> reading{false};
        services.readContent = [&](int fd, std::uint8_t* into, std::size_t count,
                                   std::uint64_t offset) {
            if (!reading.exchange(true)) helperEnd.reset();
            return ::pread(fd, into, count, static_cast<off_t>(offset));
        };
        posted.clear();
        backUp();
        EXPECT_EQ(repository->snapshotIDs().size(), 1u);
        EXPECT_EQ(model->timing().schedule().lastFailure, std::optional<std::string>(lost));
        EXPECT_THAT(posted, ::testing::Contains(Notifications::Event::backupFailed(lost)));
        EXPECT_FALSE(model->emptySourceWarning());
        EXPECT_FALSE(lockExists());
        if (c.looksEmpty) {
            fs::remove_all(shown);
            fs::rename(away, shown);
        }
    }
    EXPECT_THAT(lost, ::testing::StartsWith("This backup was not saved: "));

    services.readContent = nullptr;
    loseAtMount = false;
    backUp();
    ASSERT_EQ(repository->snapshotIDs().size(), 2u);
    EXPECT_EQ(repository->snapshot(repository->snapshotIDs().back()).stats.files, 60u);
    EXPECT_FALSE(model->timing().schedule().lastFailure);
}

TEST_F(BackupRunTest, StopThenBackUpNowLetsTheSecondRunHoldTheLockToItsEnd) {
    for (int i = 0; i < 200; ++i)
        writeFile(source + "/many" + std::to_string(i), std::string(1000, char('a' + i % 26)));
    model->startBackup();
    model->work().cancel();
    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    ASSERT_TRUE(settleQueued());
    // The first run ended as a failed one; the second committed after it, and left no
    // lock behind.
    EXPECT_FALSE(lockExists());
    EXPECT_FALSE(model->holdsWriteClaim());
    EXPECT_FALSE(model->timing().schedule().lastFailure);
    EXPECT_TRUE(model->timing().schedule().lastSuccess);
    EXPECT_GE(repository->snapshotIDs().size(), 1u);
    EXPECT_EQ(repository->snapshot(repository->snapshotIDs().back()).stats.files, 203u);
}

TEST_F(BackupRunTest, OpeningAnotherBackupMidRunLeavesItAloneAndTheRunKeepsItsOwn) {
    HeldMount mount;
    mount.folder = folder / "mounted";
    fs::create_directories(mount.folder);
    writeFile(mount.folder + "/only", "x");
    mount.serve(model->backupServices());
    model->setWholeComputer(true);
    const std::string firstID = model->summary().repositoryID;
    model->startBackup();
    ASSERT_TRUE(mount.waitForMount());

    const auto other = makeRepository(folder / "other", 2);
    model->useRepository(other, folder / "other");
    ASSERT_NE(model->summary().repositoryID, firstID);
    // The first backup's lock is still renewed.
    timers.fireAll();
    EXPECT_EQ(model->heartbeatsSent(), 1u);
    mount.release();
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }));
    ASSERT_TRUE(settleQueued());
    EXPECT_FALSE(lockExists());
    EXPECT_FALSE(fs::exists(lockPath(folder / "other")));
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
    // The open backup's schedule and fields were left alone; the run's own record moved.
    EXPECT_FALSE(model->timing().schedule().lastAttempt);
    EXPECT_FALSE(model->timing().schedule().lastSuccess);
    EXPECT_FALSE(model->lastBackupSummary());
    EXPECT_EQ(model->phase().kind(), model::Phase::Kind::open);
    const auto stored = defaults.value("schedule." + firstID);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("lastSuccess"));
}

TEST_F(BackupRunTest, NothingToReadChangesNothing) {
    model->removeSource(source);
    model->setPhase(model::Phase::open());
    model->setSpaceWarning(std::string("kept"));
    backUp();
    EXPECT_EQ(model->spaceWarning(), std::optional<std::string>("kept"));
    EXPECT_FALSE(model->timing().schedule().lastAttempt);
    EXPECT_TRUE(repository->snapshotIDs().empty());
}

// The folder a backup was made for stands in only while no choice of folders is stored:
// once the person removed every folder, nothing is read, now and after a restart, and
// the standing says nothing is protected.
TEST_F(BackupRunTest, RemovingEveryFolderLeavesNothingToBackUpNotEvenTheOneItWasMadeFor) {
    const auto nothingBackedUp = [&] {
        EXPECT_FALSE(model->backsUpSomething());
        EXPECT_TRUE(model::ModelStatus::conditions(*model).nothingProtected);
        EXPECT_EQ(model::ModelStatus::protectionScore(*model).points, 0);
        backUp();
        EXPECT_TRUE(repository->snapshotIDs().empty());
    };
    model->setSourceFolder(source);
    model->removeSource(source);
    nothingBackedUp();

    model = makeModel();
    serve(*model);
    model->setSourceFolder(source);
    model->useRepository(repository, folder / "backup");
    nothingBackedUp();

    // With no readable choice stored, the folder it was made for is what is read.
    defaults.set("sources." + model->summary().repositoryID, nlohmann::json("unreadable"));
    model = makeModel();
    serve(*model);
    model->setSourceFolder(source);
    model->useRepository(repository, folder / "backup");
    EXPECT_TRUE(model->backsUpSomething());
    backUp();
    EXPECT_EQ(repository->snapshotIDs().size(), 1u);
}

TEST_F(BackupRunTest, TheFirstBackupEstimateFollowsTheFoldersAndWhereTheBackupLives) {
    // Sizes are read, not contents: a sparse file stands for a large folder.
    constexpr std::int64_t large = 40'000'000'000;
    fs::resize_file(source + "/file1", large);
    const std::int64_t bytes = large + std::string("content 2").size() * 2;
    const auto estimate = [&] {
        model->setFirstBackupEstimate(std::string("before"));
        model->estimateFirstBackup();
        EXPECT_TRUE(waitUntil([&] { return !model->isEstimating(); }));
        EXPECT_TRUE(settleQueued());
        return model->firstBackupEstimate();
    };
    using Destination = FirstBackupEstimate::Destination;
    ASSERT_TRUE(FirstBackupEstimate::sentence(bytes, Destination::localDrive));
    EXPECT_EQ(estimate(), FirstBackupEstimate::sentence(bytes, Destination::localDrive));

    model->backupServices().mountDevice = [](const std::string&) {
        return std::optional<std::string>("//server/backups");
    };
    EXPECT_EQ(estimate(), FirstBackupEstimate::sentence(bytes, Destination::networkShare));
    model->backupServices().mountDevice = [](const std::string&) {
        return std::optional<std::string>("/dev/sdb1");
    };
    auto elsewhere = model::Locations::Location::folder(folder / "elsewhere");
    elsewhere.cloudNote = "synced";
    elsewhere.countsAsCopy = false;
    auto primary = model::Locations::Location::folder(model->repositoryPath());
    primary.state = model::Locations::Location::State::primary();
    primary.cloudNote = "synced by a cloud";
    primary.countsAsCopy = false;
    model->locations().setLocations({elsewhere, primary});
    EXPECT_EQ(estimate(), FirstBackupEstimate::sentence(bytes, Destination::cloudFolder));

    // The whole computer: the used space of the data volume's file system.
    model->locations().setLocations({});
    model->backupServices().dataVolume = folder.path();
    model->setWholeComputer(true);
    const auto used = [&] {
        const auto space = fs::space(folder.path());
        return static_cast<std::int64_t>(space.capacity - space.available);
    };
    const auto low = FirstBackupEstimate::sentence(used(), Destination::localDrive);
    const auto got = estimate();
    const auto high = FirstBackupEstimate::sentence(used(), Destination::localDrive);
    EXPECT_TRUE(got == low || got == high) << got.value_or("none");

    // No folders at all: nothing to say; a backup that has one: nothing either.
    model->setWholeComputer(false);
    model->removeSource(source);
    EXPECT_EQ(estimate(), std::nullopt);
    model->addSource(source);
    fs::resize_file(source + "/file1", 10);
    backUp();
    ASSERT_EQ(model->summary().snapshots.size(), 1u);
    EXPECT_EQ(estimate(), std::nullopt);
    EXPECT_FALSE(model->isEstimating());
}

// A first backup of a whole home folder stores none of what the desktop rebuilds or
// throws away, keeps the settings and data beside it, and says what it left out.
TEST_F(BackupRunTest, AFirstBackupOfAHomeLeavesOutItsCachesAndTrash) {
    const std::string home = folder / "ann";
    for (const char* file :
         {"Documents/letter.odt", ".cache/thumbnails/large/a.png", ".cache/fontconfig/x",
          ".local/share/Trash/files/old.odt", ".local/share/Trash/info/old.odt.trashinfo",
          ".local/share/recently-used.xbel", ".var/app/org.example.Paint/cache/tiles",
          ".var/app/org.example.Paint/config/settings.ini", ".config/app/settings.ini"}) {
        fs::create_directories(fs::path(home + "/" + file).parent_path());
        writeFile(home + "/" + file, file);
    }
    model = makeModel(home);
    serve(*model);
    model->useRepository(repository, folder / "backup");
    model->removeSource(source);
    model->addSource(home);
    backUp();

    const auto snapshots = repository->snapshotIDs();
    ASSERT_EQ(snapshots.size(), 1u);
    const auto listing = SnapshotBrowser(*repository).listing(*snapshots.begin(), 100);
    std::set<std::string> stored;
    for (const auto& [path, content] : listing.files)
        stored.insert(path);
    EXPECT_EQ(stored,
              (std::set<std::string>{"Documents/letter.odt", ".local/share/recently-used.xbel",
                                     ".var/app/org.example.Paint/config/settings.ini",
                                     ".config/app/settings.ini"}));
    // The snapshot says by which rules, and the overview that they are built in.
    const auto rules = repository->snapshot(*snapshots.begin()).excludeRules;
    ASSERT_TRUE(rules);
    for (const char* rule : {"home:.cache", "home:.local/share/Trash", "home:.var/app/*/cache"})
        EXPECT_NE(std::find(rules->begin(), rules->end(), rule), rules->end()) << rule;
    EXPECT_TRUE(model->leftOut().chosen.isEmpty());
}

TEST_F(BackupRunTest, AFirstBackupClearsTheEstimate) {
    model->setFirstBackupEstimate(std::string("About 5 minutes"));
    backUp();
    EXPECT_FALSE(model->firstBackupEstimate());
}

class AnomalyAcknowledgementTest : public BackupRunTest {
protected:
    void openFaulty() {
        const auto local = std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "faulty",
            std::nullopt, LocalFolderDestination::Preparation::preparing);
        destination = std::make_shared<FaultInjectingDestination>(local);
        faulty = Repository::create(destination, fixedKeys(3), crashDevice, "1.0", std::nullopt, 2,
                                    Date::repositoryNow());
        model->useRepository(faulty, folder / "faulty");
        for (auto reason : {HoldReason::userRequested("keep"), HoldReason::anomalyDetected(),
                            HoldReason::anomalyDetected()})
            faulty->addHold(RetentionHold(HoldID(UUID::random()), reason, Date(800'000'000),
                                          Date(800'000'001), std::nullopt));
        model->setAnomalyWarning(std::string("Unusual change"));
    }
    void acknowledge() {
        model->acknowledgeAnomaly();
        EXPECT_FALSE(model->anomalyWarning());  // at once
        ASSERT_TRUE(waitUntil([&] { return !model->isAcknowledging(); }));
        ASSERT_TRUE(settleQueued());
    }
    std::size_t activeOf(HoldReason::Kind kind) {
        const auto active = faulty->activeHolds();
        return static_cast<std::size_t>(
            std::count_if(active.begin(), active.end(),
                          [&](const auto& hold) { return hold.reason.kind() == kind; }));
    }

    std::shared_ptr<FaultInjectingDestination> destination;
    std::shared_ptr<Repository> faulty;
};

TEST_F(AnomalyAcknowledgementTest, ClearsEveryAnomalyHoldAndNothingElse) {
    openFaulty();
    const auto writes = destination->callCount(FaultInjectingDestination::Operation::commit);
    acknowledge();
    EXPECT_FALSE(model->anomalyWarning());
    EXPECT_EQ(destination->callCount(FaultInjectingDestination::Operation::commit), writes + 2);
    EXPECT_EQ(activeOf(HoldReason::Kind::anomalyDetected), 0u);
    EXPECT_EQ(activeOf(HoldReason::Kind::userRequested), 1u);
    for (const auto& hold : faulty->holds().holds)
        if (hold.reason.kind() == HoldReason::Kind::anomalyDetected) {
            EXPECT_EQ(hold.clearedAt, clock.now().repositoryPrecision());
        }
}

TEST_F(AnomalyAcknowledgementTest, AFailedWriteKeepsTheRestHeldAndSaysSo) {
    openFaulty();
    const auto writes = destination->callCount(FaultInjectingDestination::Operation::commit);
    const auto failure = DestinationError::writeFailed(RepositoryLayout::holdsDirectory(), "full");
    destination->failCall(FaultInjectingDestination::Operation::commit, writes + 2, failure);
    acknowledge();
    EXPECT_EQ(activeOf(HoldReason::Kind::anomalyDetected), 1u);
    EXPECT_EQ(activeOf(HoldReason::Kind::userRequested), 1u);
    EXPECT_EQ(model->anomalyWarning(),
              "That could not be recorded, so older backups are still being kept. " +
                  RepositoryPresentation::sentence(failure));
}

TEST_F(AnomalyAcknowledgementTest, WithoutAnOpenBackupOnlyTheWarningGoes) {
    const auto alone = makeModel();
    alone->setAnomalyWarning(std::string("Unusual change"));
    alone->acknowledgeAnomaly();
    EXPECT_FALSE(alone->anomalyWarning());
    EXPECT_FALSE(alone->isAcknowledging());
}

}  // namespace
}  // namespace tandrel::testing::backupRunTests
