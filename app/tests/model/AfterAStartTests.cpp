// What the window says of a backup once it is opened, at a start or by hand, is what
// that backup holds: the newest backup in this folder, a run the program was stopped in
// as a run that did not finish, the items it could not read as right after the backup;
// and a folder this account cannot write in is said as that when a backup is made there.

#include "app/model/schedule/ScheduleAtOpening.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/tests/support/AsNobody.hpp"
#include "app/tests/support/BackupsFixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tandrel::afterAStartTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using testing::BackupsTest;
using testing::waitUntil;

class AfterAStartTest : public BackupsTest {
protected:
    // A backup made and opened, so it is remembered with its key.
    void makeAndOpen(const fs::path& at) {
        made = create(at);
        openFolder(made.path, made.recoveryKey);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        id = model->summary().repositoryID;
    }

    void backUpNow() {
        model->startBackup();
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
        finish();
    }

    // A fresh run of the program, which opens the backup it remembers.
    void startAgain() {
        model = quietModel();
        model->openRemembered(remembered.all().front());
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    }

    // "Last backup 12 minutes ago.", as the overview and the tray say it.
    std::string lastBackup() const {
        return model->timing()
            .schedule()
            .standing(model->tick())
            .detail(std::nullopt, model->tick());
    }

    model::NewBackup made;
    std::string id;
};

TEST(ScheduleAtOpeningTest, TheLastBackupIsTheFoldersAndAnAttemptWithoutOutcomeDidNotFinish) {
    const Date start(800'000'000);
    const auto at = [&](double minutes) { return start.addingTimeInterval(minutes * 60); };
    struct Case {
        const char* what;
        BackupSchedule stored;
        std::optional<Date> newest;
        bool runInProgress;
        bool keptHere;
        BackupSchedule settled;
    };
    using F = BackupFrequency;
    const std::vector<Case> cases = {
        {"a run that ended well: its success is the newest backup's time",
         {F::daily, at(0), at(2), std::nullopt},
         at(1.5),
         false,
         true,
         {F::daily, at(0), at(1.5), std::nullopt}},
        {"stopped part way: no outcome, so the next run is due at once",
         {F::daily, at(10), at(2), std::nullopt},
         at(1.5),
         false,
         true,
         {F::daily, std::nullopt, at(1.5), std::nullopt}},
        {"stopped during the very first run",
         {F::hourly, at(10), std::nullopt, std::nullopt},
         std::nullopt,
         false,
         true,
         {F::hourly, std::nullopt, std::nullopt, std::nullopt}},
        {"a run that failed still fails",
         {F::daily, at(10), at(2), std::string("The drive is full.")},
         at(1.5),
         false,
         true,
         {F::daily, at(10), at(1.5), std::string("The drive is full.")}},
        {"this program's own run, going on now, is no stopped run",
         {F::daily, at(10), at(2), std::nullopt},
         at(1.5),
         true,
         true,
         {F::daily, at(10), at(1.5), std::nullopt}},
        {"another folder of the same repository backed up later: not this folder's",
         {F::weekly, at(30), at(31), std::nullopt},
         at(5),
         false,
         false,
         {F::weekly, std::nullopt, at(5), std::nullopt}},
        {"a folder with no backup in it has no last backup",
         {F::daily, at(0), at(1), std::nullopt},
         std::nullopt,
         false,
         true,
         {F::daily, std::nullopt, std::nullopt, std::nullopt}},
        {"this folder put back to before its last backup: that run ended, and stands",
         {F::weekly, at(30), at(31), std::nullopt},
         at(5),
         false,
         true,
         {F::weekly, at(30), at(31), std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            model::ScheduleAtOpening::settled(c.stored, c.newest, c.runInProgress, c.keptHere),
            c.settled)
            << c.what;
    }
    // Stopped part way, then started again: backed up earlier today, so protected, and
    // due now.
    const BackupSchedule stopped = model::ScheduleAtOpening::settled(
        {F::daily, at(10), at(2), std::nullopt}, at(1.5), false, true);
    EXPECT_EQ(stopped.standing(at(11)).headline(), "You're protected");
    EXPECT_TRUE(stopped.isDue(at(11)));
    // Put back to an older state: protected as before, and not due before its time.
    const BackupSchedule putBack = model::ScheduleAtOpening::settled(
        {F::daily, at(10), at(11), std::nullopt}, at(1.5), false, true);
    EXPECT_EQ(putBack.standing(at(20)).headline(), "You're protected");
    EXPECT_FALSE(putBack.isDue(at(20)));
}

// The program killed in the middle of a backup (kill -9, a crash, the power): what it
// left behind is the schedule record with the attempt and the repository as it was,
// its writer lock still in it. At the next start that is a backup that did not finish:
// not "Backups are not working", and the next one is due and runs.
TEST_F(AfterAStartTest, ABackupStoppedByAKillIsOneThatDidNotFinishAndTheNextIsDue) {
    fs::create_directories(folder / "Documents");
    std::ofstream(folder / "Documents/notes.txt") << "first";
    clock.set(Date::repositoryNow());
    makeAndOpen(folder / "Backups/Tandrel");
    model->addSource(folder / "Documents");
    backUpNow();
    ASSERT_EQ(model->summary().snapshots.size(), 1u);

    // Half an hour later a backup stalls in its reading, and the program dies there.
    clock.set(clock.now().addingTimeInterval(1'800));
    std::ofstream(folder / "Documents/letter.txt") << "second";
    std::atomic<bool> reading = false;
    std::atomic<bool> goOn = false;
    model->backupServices().readContent = [&](int fd, std::uint8_t* into, std::size_t count,
                                              std::uint64_t offset) -> ssize_t {
        reading = true;
        while (!goOn)
            std::this_thread::yield();
        return ::pread(fd, into, count, static_cast<off_t>(offset));
    };
    model->startBackup();
    ASSERT_TRUE(waitUntil([&] { return reading.load(); }, std::chrono::seconds(60)));
    const std::string key = "schedule." + id;
    const auto leftSchedule = defaults.value(key);
    ASSERT_TRUE(leftSchedule);
    std::error_code copying;  // a file the stalled run moves meanwhile is not needed
    fs::copy(folder / "Backups/Tandrel", folder / "killed", fs::copy_options::recursive, copying);
    goOn = true;
    ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
    finish();
    model.reset();
    // What the killed process left: its records, its repository, its lock.
    defaults.set(key, *leftSchedule);
    fs::remove_all(folder / "Backups/Tandrel");
    fs::rename(folder / "killed", folder / "Backups/Tandrel");

    clock.set(clock.now().addingTimeInterval(120));
    startAgain();
    EXPECT_EQ(model::ModelStatus::headline(*model).text, "You're protected");
    EXPECT_EQ(lastBackup(), "Last backup 32 minutes ago.");
    EXPECT_TRUE(model->timing().schedule().isDue(clock.now()));
    EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);

    // The next backup runs and succeeds.
    backUpNow();
    EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt) << failure();
    EXPECT_EQ(model->summary().snapshots.size(), 2u);
    EXPECT_EQ(model::ModelStatus::headline(*model).text, "You're protected");
}

// "Last backup" is the newest backup this folder holds: right after it is opened (no
// minute of the loop has passed since the program started), and in a second folder
// holding the same repository, never the time of a backup made to the first.
TEST_F(AfterAStartTest, LastBackupIsTheNewestBackupInTheFolderOpened) {
    fs::create_directories(folder / "Documents");
    std::ofstream(folder / "Documents/notes.txt") << "first";
    clock.set(Date::repositoryNow());
    makeAndOpen(folder / "Backups/Tandrel");
    model->addSource(folder / "Documents");
    backUpNow();
    // A second folder holds the repository as it is now.
    fs::create_directories(folder / "Elsewhere");
    fs::copy(folder / "Backups/Tandrel", folder / "Elsewhere/Tandrel", fs::copy_options::recursive);

    // The program starts 1 minute after that backup, and the backup is opened by hand
    // 11 minutes later: no pass of the loop has renewed the time in between.
    clock.set(clock.now().addingTimeInterval(60));
    model = quietModel();
    clock.set(clock.now().addingTimeInterval(660));
    openFolder(made.path, made.recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(lastBackup(), "Last backup 12 minutes ago.");

    // Two hours on, a backup into the first folder; the second is opened.
    clock.set(clock.now().addingTimeInterval(7'200));
    std::ofstream(folder / "Documents/letter.txt") << "second";
    backUpNow();
    EXPECT_EQ(lastBackup(), "Last backup just now.");
    clock.set(clock.now().addingTimeInterval(60));
    openFolder(folder / "Elsewhere/Tandrel", made.recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    ASSERT_EQ(model->summary().snapshots.size(), 1u);
    EXPECT_EQ(lastBackup(), "Last backup 2 hours ago.");
}

// ---- Another account's folder and files, met by a child running as "nobody" ----

constexpr const char* nobodyChild = "TANDREL_AFTER_A_START_CHILD";

// In the child: a backup made in TANDREL_CREATE_IN prints how that went; a backup of
// TANDREL_SOURCE prints the unreadable notice right after it and after a start.
TEST_F(AfterAStartTest, nobodyChild) {
    if (!std::getenv(nobodyChild)) GTEST_SKIP() << "run by the tests below";
    if (const char* in = std::getenv("TANDREL_CREATE_IN")) {
        model->createBackup(in, {});
        finish();
        std::printf("CREATED|%s\n", failure().c_str());
        std::fflush(stdout);
        return;
    }
    makeAndOpen(folder / "Backups/Tandrel");
    model->addSource(std::getenv("TANDREL_SOURCE"));
    backUpNow();
    std::printf("AFTER THE BACKUP|%s\n", model->unreadableNote().value_or("(none)").c_str());
    clock.set(clock.now().addingTimeInterval(86'400));
    startAgain();
    std::printf("AFTER A START|%s\n", model->unreadableNote().value_or("(none)").c_str());
    std::fflush(stdout);
}

using testing::childSaid;

// A 0700 folder and a 0600 file of another account in the folder backed up: after each
// start the notice counts a file and a folder, each with its reason, as it did right
// after the backup.
TEST_F(AfterAStartTest, TheUnreadableNoticeAfterAStartSaysWhatItSaidAfterTheBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's files need root to make";
    if (!testing::nobodyCanRunThisProgram())
        GTEST_SKIP() << "the account \"nobody\" cannot reach this test program's folder";
    const fs::path home = folder / "home";
    fs::create_directories(home / "root-owned-dir");
    std::ofstream(home / "root-owned-dir/inside.txt") << "root's";
    std::ofstream(home / "root-secret.txt") << "root's";
    std::ofstream(home / "notes.txt") << "anyone's";
    fs::permissions(folder.path(), fs::perms(0755));
    fs::permissions(home, fs::perms(0755));
    fs::permissions(home / "notes.txt", fs::perms(0644));
    fs::permissions(home / "root-owned-dir", fs::perms(0700));
    fs::permissions(home / "root-secret.txt", fs::perms(0600));

    const std::string out = testing::runTestAsNobody(
        QStringLiteral("AfterAStartTest.nobodyChild"), nobodyChild,
        {{QStringLiteral("TANDREL_SOURCE"), QString::fromStdString(home)}});
    const auto after = childSaid(out, "AFTER THE BACKUP");
    const auto started = childSaid(out, "AFTER A START");
    ASSERT_EQ(after.size(), 1u) << out;
    ASSERT_EQ(started.size(), 1u) << out;
    // Named in walk order, which is the file system's.
    for (const std::string& notice : {after.front(), started.front()}) {
        EXPECT_TRUE(
            notice.starts_with("1 file and 1 folder could not be read and are not in "
                               "this backup: "))
            << notice;
        EXPECT_NE(notice.find((home / "root-owned-dir").string() +
                              " (you do not have permission to read it)"),
                  std::string::npos)
            << notice;
        EXPECT_NE(notice.find((home / "root-secret.txt").string() +
                              " (you do not have permission to read it)"),
                  std::string::npos)
            << notice;
    }
    EXPECT_EQ(started.front(), after.front());
}

// A new backup in a folder of another account: the folder is there, this account may
// not write in it. Said as that, whether the folder is the one chosen or the one the
// chosen folder would be made in; nothing is made.
TEST_F(AfterAStartTest, ABackupInAnotherAccountsFolderIsRefusedAsThatAccountsFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's folder needs root to make";
    if (!testing::nobodyCanRunThisProgram())
        GTEST_SKIP() << "the account \"nobody\" cannot reach this test program's folder";
    fs::create_directories(folder / "theirs");
    fs::permissions(folder.path(), fs::perms(0755));
    fs::permissions(folder / "theirs", fs::perms(0755));
    const std::string refused =
        "This account cannot write to that folder: it belongs to another account. Choose a "
        "folder of your own, such as one in your home folder, and try again.";
    for (const std::string& chosen : {folder / "theirs", folder / "theirs/Backups/Tandrel"}) {
        const std::string out = testing::runTestAsNobody(
            QStringLiteral("AfterAStartTest.nobodyChild"), nobodyChild,
            {{QStringLiteral("TANDREL_CREATE_IN"), QString::fromStdString(chosen)}});
        EXPECT_EQ(childSaid(out, "CREATED"), std::vector<std::string>{refused}) << out;
    }
    EXPECT_TRUE(fs::is_empty(folder / "theirs"));
}

}  // namespace
}  // namespace tandrel::afterAStartTests
