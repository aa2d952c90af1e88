// The program started again after a quit, or at login: the backup that was open opens
// again from the real keyring and its schedule runs without a click; where it cannot be
// opened, the tray and one notification say why, and it opens once it can.

#include "app/model/opening/ForgottenKeys.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/shell/Shell.hpp"
#include "app/tests/support/BackupsFixture.hpp"
#include "app/tests/support/InstanceSocket.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/setup/CreateForm.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "core/util/Hex.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "storage/KeyringSecretStore.hpp"
#include "storage/testing/KeyringSession.hpp"
#include "transfer/PairedDeviceStore.hpp"
#include "transfer/testing/InProcessDiscovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>

namespace tandrel::model::ForgottenKeys {
// What a failed expectation prints of a removal.
void PrintTo(const Removal& removal, std::ostream* out) {
    *out << static_cast<int>(removal.of) << ':' << removal.account;
}
}  // namespace tandrel::model::ForgottenKeys

namespace tandrel::testing::startingAgainTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;
using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

struct MainsPower final : model::PowerSource {
    PowerConditions::State current() const override { return {false, std::nullopt, false, false}; }
};

// The person at the keyboard, or away for as long as the test says.
struct Idle final : model::IdleSource {
    explicit Idle(const double& seconds) : seconds(seconds) {}
    std::optional<double> secondsSinceInput() const override { return seconds; }
    const double& seconds;
};

struct NoPassword final : model::Authenticator {
    bool available() override { return false; }
    bool authenticate(const std::string&) override { return false; }
};

// How long this thread has waited, ready to run, for a processor: what a loaded machine
// adds to every stretch of wall time. Nothing where the kernel keeps no such count.
std::chrono::nanoseconds waitedForAProcessor() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    if (!(schedstat >> running >> waiting)) return {};
    return std::chrono::nanoseconds(waiting);
}

// The longest the window's thread went without running a timer of its own, from the
// making of this to each look, less the time it stood ready while other work had the
// processors: a window held by a call that waits is held whatever the load, while a
// loaded machine alone must not read as a held window.
class Heartbeat {
public:
    Heartbeat() {
        QObject::connect(&beat_, &QTimer::timeout, [this] { note(); });
        beat_.start(20);
    }
    std::chrono::milliseconds longest() {
        note();  // up to now too: a wait that ends without the timer running again
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

private:
    void note() {
        const auto now = std::chrono::steady_clock::now();
        const auto waited = waitedForAProcessor();
        longest_ = std::max(longest_, (now - last_) - (waited - lastWaited_));
        last_ = now;
        lastWaited_ = waited;
    }
    QTimer beat_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds lastWaited_ = waitedForAProcessor();
    std::chrono::steady_clock::duration longest_{};
};

// Whatever fails, the keyring answers again and is unlocked for the tests after.
struct KeyringRestored {
    const KeyringSession& session;
    ~KeyringRestored() {
        session.setSilent(false);
        session.setLocked(false);
    }
};

// Only a guard against work that hangs: a backup to a test server takes seconds, but
// under the sanitizers on two cores that other work keeps busy it has taken over a
// minute.
constexpr std::chrono::seconds workEndsWithin{300};

class StartingAgainTest : public BackupsTest {
protected:
    void SetUp() override {
        const KeyringSession& session = KeyringSession::shared();
        if (!session.busStarted) GTEST_SKIP() << "No D-Bus session bus can be started here.";
        ASSERT_TRUE(session.problem.empty()) << session.problem;
        bus.emplace(session);
        keyring.emplace("test." + Hex::encode(SecureRandom::bytes(8)), std::chrono::seconds(10));
        modelSecrets = &*keyring;

        BackupsTest::SetUp();
        clock.set(Date::repositoryNow());
        fs::create_directories(folder / "Documents");
        std::ofstream(folder / "Documents/notes.txt") << "first";
        made = create(folder / "Backups/Tandrel");
        openFolder(made.path, made.recoveryKey);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        id = model->summary().repositoryID;
        ASSERT_EQ(keyring->secret(id), made.recoveryKey);
        model->addSource(folder / "Documents");
        backUpNow();
        ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
        ASSERT_EQ(model->summary().snapshots.size(), 1u);
    }

    void TearDown() override {
        shell.reset();
        if (model) finish();
        model.reset();
        if (keyring) keyring->forget(id);
    }

    void backUpNow() {
        model->startBackup();
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, workEndsWithin));
    }

    // Quits and starts the program again, as from the menu or at login, on the same
    // settings and keyring; nothing is clicked.
    void startAgain(bool atLogin) {
        beginStartAgain(atLogin);
        finish();
    }
    // startAgain up to the window and the tray, without waiting for what the start began.
    void beginStartAgain(bool atLogin) {
        shell.reset();
        if (model) finish();
        model = quietModel(homeFolder);
        // A server that is down is tried again as often as a person's would be, with
        // waits of milliseconds instead of seconds.
        model->openServices().serverRetries.firstWait = std::chrono::milliseconds(20);
        model->locations().services().serverRetries.firstWait = std::chrono::milliseconds(20);
        model->openServices().noticeGathering = noticeGathering;
        model->backupServices().post = [this](const Notifications::Event& event) {
            posted.push_back(event);
        };
        shell::ShellOptions options;
        options.openedAtLogin = atLogin;
        options.power = std::make_unique<MainsPower>();
        options.idle = std::make_unique<Idle>(idleSeconds);
        options.authenticator = std::make_unique<NoPassword>();
        options.useSharedContainer = false;
        shell = std::make_unique<shell::Shell>(*model, std::move(options));
    }

    // A start that leaves the backup closed, its row saying why and offering Open.
    void startAgainAtTheRow() {
        startAgain(false);
        ASSERT_TRUE(waitUntil([&] { return model->reopenProblem().has_value(); },
                              std::chrono::seconds(20)));
        settleEvents();
        ASSERT_NE(model->phase().kind(), Phase::Kind::open);
        ASSERT_TRUE(showing("openRememberedButton")) << rowDetail() << " " << failure();
    }
    // Quits the program, as from the menu; how long that took.
    std::chrono::steady_clock::duration quit() {
        const auto began = std::chrono::steady_clock::now();
        shell.reset();
        model.reset();
        return std::chrono::steady_clock::now() - began;
    }

    // What the loop's timer does each minute.
    void minutePasses() {
        clock.set(clock.now().addingTimeInterval(60));
        bool done = false;
        shell->loop().pass([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_TRUE(waitUntil([&] { return !model->work().hasTask(); }, workEndsWithin));
        finish();
    }

    // A widget of the main window by name, the one on screen first (rows redrawn leave
    // hidden ones behind until the event loop deletes them), and whether it is on screen.
    QWidget* find(const char* name) const {
        const auto found = shell->mainWindow().findChildren<QWidget*>(QString::fromLatin1(name));
        for (QWidget* widget : found)
            if (widget->isVisible()) return widget;
        return found.empty() ? nullptr : found.front();
    }
    bool showing(const char* name) const {
        const QWidget* widget = find(name);
        return widget != nullptr && widget->isVisible();
    }
    void click(const char* name) {
        auto* button = qobject_cast<QPushButton*>(find(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settleEvents();
    }
    // The key typed into the open form, then Open: whether the backup opened.
    bool typeKeyAndOpen() {
        auto* key = qobject_cast<QLineEdit*>(find("keyField"));
        if (key == nullptr) return false;
        key->setText(QString::fromStdString(made.recoveryKey));
        Q_EMIT key->textEdited(key->text());
        click("openBackupButton");
        return waitUntil([&] { return model->phase().kind() == Phase::Kind::open; },
                         std::chrono::seconds(30));
    }
    // The sentence the open form says the key is asked for with; empty when none shows.
    std::string keyWantedSentence() const {
        const auto* said = qobject_cast<QLabel*>(find("keyWantedSentence"));
        return said != nullptr && said->isVisible() ? said->text().toStdString() : std::string();
    }
    // The detail line of the first remembered backup's row on screen.
    std::string rowDetail() const {
        for (const auto* detail :
             shell->mainWindow().findChildren<QLabel*>(QStringLiteral("rememberedDetail")))
            if (detail->isVisible()) return detail->text().toStdString();
        return "(no row)";
    }

    // Starts again, as startAgain, and waits until the start has said why a backup is not
    // open.
    void startAgainUntilTold() {
        startAgain(false);
        ASSERT_TRUE(waitUntil([&] { return model->reopenProblem().has_value(); },
                              std::chrono::seconds(30)));
        settleEvents();
    }
    // Types a login into the sheet the row's new login button brings up (brought up first
    // where it is not showing), the secret masked, and uses it.
    void typeNewLogin(const std::string& user, const std::string& secret) {
        if (!showing("newLoginUser")) {
            click("newLoginButton");
            ASSERT_TRUE(
                waitUntil([&] { return showing("newLoginUser"); }, std::chrono::seconds(5)));
        }
        auto* userField = qobject_cast<QLineEdit*>(find("newLoginUser"));
        auto* secretField = qobject_cast<QLineEdit*>(find("newLoginSecret"));
        ASSERT_NE(userField, nullptr);
        ASSERT_NE(secretField, nullptr);
        EXPECT_EQ(secretField->echoMode(), QLineEdit::Password);
        userField->setText(QString::fromStdString(user));
        secretField->setText(QString::fromStdString(secret));
        click("useNewLoginButton");
        finish();
        settleEvents();
    }

    // The backup copied onto the server's folder `name`, as a copy location.
    WebDAVDestination::Configuration copiedOnServer(const LighttpdTestServer& server,
                                                    const std::string& name) {
        server.makePlace(name);
        const WebDAVDestination::Configuration place{server.root(name + "/")};
        bool added = false;
        model->addWebDAV(place, WebDAVFolderServer::username, WebDAVFolderServer::password,
                         [&] { added = true; });
        EXPECT_TRUE(waitUntil([&] { return added; }, std::chrono::seconds(120)));
        EXPECT_FALSE(model->locations().lastFailed()) << *model->locations().lastMessage();
        return place;
    }
    // The copy at `place` opened as the backup itself, remembered with its login.
    void openOnServer(const WebDAVDestination::Configuration& place) {
        clock.set(clock.now().addingTimeInterval(60));
        model->setOpenTarget(model::OpenTarget::webdav(
            {place, WebDAVFolderServer::username, WebDAVFolderServer::password}));
        model->setRecoveryKey(made.recoveryKey);
        model->open();
        finish();
        EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    }
    WebDAVDestination::Configuration openedOnServer(const LighttpdTestServer& server) {
        const auto place = copiedOnServer(server, "b");
        openOnServer(place);
        return place;
    }

    // The open backup copied into the bucket `name` with `keys`, then opened from there as
    // the backup itself with `typed` (the recovery key made in SetUp when none) and backed
    // up there. Copy locations keep their keys in the same
    // keyring, as in the program.
    S3Destination::Configuration openedInBucket(const S3TestServer& server, const std::string& name,
                                                const S3Credentials& keys,
                                                std::optional<std::string> typed = std::nullopt) {
        modelApplicationSecrets = &*keyring;
        startAgain(false);
        const S3Destination::Configuration bucket{server.endpoint(), name, "us-east-1", "laptop",
                                                  true};
        EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        server.makePlace(name, model::sharedTransport());
        bool added = false;
        model->addObjectStore(bucket, keys, [&] { added = true; });
        EXPECT_TRUE(waitUntil([&] { return added; }, std::chrono::seconds(120)));
        EXPECT_FALSE(model->locations().lastFailed()) << *model->locations().lastMessage();
        clock.set(clock.now().addingTimeInterval(60));
        model->setOpenTarget(model::OpenTarget::objectStore({bucket, keys}));
        model->setRecoveryKey(typed.value_or(made.recoveryKey));
        model->open();
        finish();
        EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        clock.set(clock.now().addingTimeInterval(60));
        backUpNow();
        EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
        EXPECT_TRUE(remembered.all().front().isOnServer());
        return bucket;
    }

    std::string homeFolder = "/home/ann";
    // Since the person's last input: at the keyboard unless a test says otherwise.
    double idleSeconds = 0;
    std::optional<KeyringSession::InUse> bus;
    std::optional<KeyringSecretStore> keyring;
    std::unique_ptr<shell::Shell> shell;
    std::vector<Notifications::Event> posted;
    // How long the model gathers notices of backups that cannot be opened.
    std::chrono::milliseconds noticeGathering = model::OpenServices{}.noticeGathering;
    model::NewBackup made;
    std::string id;
};

TEST_F(StartingAgainTest, TheBackupOpensAgainAndItsScheduleRunsWhetherStartedByHandOrAtLogin) {
    for (const bool atLogin : {false, true}) {
        SCOPED_TRACE(atLogin ? "at login" : "by hand");
        const std::size_t before = model->summary().snapshots.size();
        startAgain(atLogin);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        EXPECT_EQ(model->summary().repositoryID, id);
        EXPECT_EQ(model->reopenProblem(), std::nullopt);
        EXPECT_TRUE(shell->loop().isRunning());

        // Not due yet: nothing runs. A day later the daily backup runs by itself.
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), before);
        clock.set(clock.now().addingTimeInterval(86'400));
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), before + 1);
        EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
        EXPECT_TRUE(posted.empty());
    }
}

TEST_F(StartingAgainTest, WithoutItsKeyTheTrayAndANotificationSayWhyAndItOpensOnceTheKeyIsBack) {
    keyring->forget(id);
    clock.set(clock.now().addingTimeInterval(2 * 86'400));
    startAgain(true);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(model->keyWantedFor(), "Tandrel");
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("keyring holds no key"));
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("type its recovery key"));
    const auto tray = model::ModelStatus::menuBar(*model);
    EXPECT_EQ(tray.line, *model->reopenProblem());
    EXPECT_EQ(tray.icon, MenuBarSummary::Icon::needsAttention);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Notifications::Event::backupNotOpened(*model->reopenProblem()));

    // Still missing: said once only.
    minutePasses();
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);

    // Kept again (the keyring unlocked, or the key stored by another way): the backup
    // opens at the next minute, and its overdue backup runs at the one after.
    keyring->save(made.recoveryKey, id);
    minutePasses();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    minutePasses();
    EXPECT_EQ(model->summary().snapshots.size(), 2u);
}

TEST_F(StartingAgainTest, AFolderThatIsGoneIsWaitedForAndTheScheduleResumesWhenItIsBack) {
    fs::create_directories(folder / "Away");
    fs::rename(folder / "Backups", folder / "Away/Backups");
    startAgain(false);
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("They resume once it is back"));
    // Why is a sentence of its own: never a capital after a colon.
    EXPECT_THAT(*model->reopenProblem(),
                HasSubstr(" is not open, so no backups run. That folder is not there. They "));
    EXPECT_THAT(*model->reopenProblem(), Not(ContainsRegex(": [A-Z]")));
    ASSERT_EQ(posted.size(), 1u);

    minutePasses();
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_EQ(posted.size(), 1u);

    fs::rename(folder / "Away/Backups", folder / "Backups");
    minutePasses();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
}

TEST_F(StartingAgainTest, WhatThePersonStartedMeanwhileIsNeverTakenOver) {
    keyring->forget(id);
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::closed);
    // The person types into the form for another folder; a key appearing in the keyring
    // then does not open the remembered backup over it.
    model->setRepositoryPath(folder / "Elsewhere");
    keyring->save(made.recoveryKey, id);
    minutePasses();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(model->repositoryPath(), folder / "Elsewhere");
    // Still tried every minute: it opens once the person has left the form.
    EXPECT_TRUE(model->waitingToReopen());
}

// A backup that cannot be opened at the start is tried again every minute; each try
// tells the tray and the backup's row what it met, and never takes the window from a
// person opening another backup: the list, the open form and the server sheet stay as
// they are, with what is typed in them. Left alone again, the window shows the backup
// once it opens.
TEST_F(StartingAgainTest, TheMinutesRetryNeverTakesTheWindowFromThePerson) {
    fs::rename(fs::path(made.path) / "tandrel.repo", folder / "settings away");
    startAgain(false);
    shell::MainWindow& window = shell->mainWindow();
    const auto find = [&](const char* name) {
        return window.findChild<QWidget*>(QString::fromLatin1(name));
    };
    const auto showing = [&](const char* name) {
        const QWidget* widget = find(name);
        return widget != nullptr && widget->isVisible();
    };
    const auto click = [&](const char* name) {
        auto* button = qobject_cast<QPushButton*>(find(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settleEvents();
    };
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    EXPECT_TRUE(showing("failureScreen"));
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("Tandrel tries again every minute."));

    // Try Again: the list, which a minute's try leaves in place; the backup's row says
    // what the try met.
    click("tryAgainButton");
    ASSERT_TRUE(showing("previouslyOpened"));
    minutePasses();
    settleEvents();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_TRUE(showing("previouslyOpened"));
    EXPECT_FALSE(showing("failureScreen"));
    const auto* detail = window.findChild<QLabel*>(QStringLiteral("rememberedDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text().toStdString(), *model->reopenProblem());
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("forgetButton"))->isVisible());

    // The person opens a copy on a server: the form and the sheet stay through the
    // minute's try, and so does what is typed.
    click("chooseBackupFolderButton");
    ASSERT_TRUE(showing("openForm"));
    click("openRemoteButton");
    auto* sheet = window.findChild<QDialog*>(QStringLiteral("openRemoteSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    auto* typedField = sheet->findChild<QLineEdit*>();
    ASSERT_NE(typedField, nullptr);
    typedField->setText(QStringLiteral("https://copies.example.net"));
    minutePasses();
    settleEvents();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(typedField->text(), QStringLiteral("https://copies.example.net"));
    EXPECT_TRUE(showing("openForm"));
    EXPECT_FALSE(showing("failureScreen"));

    // Even a try that would open the backup leaves what the person is doing alone.
    fs::rename(folder / "settings away", fs::path(made.path) / "tandrel.repo");
    minutePasses();
    settleEvents();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_TRUE(sheet->isVisible());

    // Back at the list with nothing chosen: the next minute opens it.
    sheet->reject();
    settleEvents();
    click("makeNewInsteadButton");
    ASSERT_TRUE(showing("previouslyOpened"));
    minutePasses();
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
}

// What the window shows after a start comes from what is true at that start: with every
// folder removed, nothing is protected, however old the last backup; and what the last
// backup could not read is said from that backup, not only after the next one.
TEST_F(StartingAgainTest, AfterAStartTheOverviewSaysWhatIsTrueThen) {
    const auto label = [&](const char* name) {
        const auto* found = shell->mainWindow().findChild<QLabel*>(QString::fromLatin1(name));
        return found != nullptr && found->isVisible() ? found->text().toStdString()
                                                      : std::string("(not shown)");
    };
    const auto unreadableNotice = [&]() -> std::string {
        const auto* panel =
            shell->mainWindow().findChild<QWidget*>(QStringLiteral("unreadablePanel"));
        if (panel == nullptr || !panel->isVisible()) return "(not shown)";
        for (const auto* line : panel->findChildren<QLabel*>())
            if (line->text().contains(QStringLiteral("could not be read")))
                return line->text().toStdString();
        return "(no sentence)";
    };

    // The next backup cannot read a file inside Documents (refused as the system refuses
    // a person without permission; the test runs as root, where nothing is refused).
    fs::create_directories(folder / "Documents/Locked");
    std::ofstream(folder / "Documents/Locked/diary.txt") << "private";
    const fs::path locked = folder / "Documents/Locked/diary.txt";
    model->backupServices().readContent = [](int fd, std::uint8_t* into, std::size_t count,
                                             std::uint64_t offset) -> ssize_t {
        if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename() == "diary.txt") {
            errno = EACCES;
            return -1;
        }
        return ::pread(fd, into, count, static_cast<off_t>(offset));
    };
    // Two folders: what the backup keeps of each is below the folder's label.
    fs::create_directories(folder / "Pictures");
    std::ofstream(folder / "Pictures/photo.jpg") << "photo";
    model->addSource(folder / "Pictures");
    clock.set(clock.now().addingTimeInterval(60));
    backUpNow();
    const auto rightAfter = model->unreadableNote();
    ASSERT_TRUE(rightAfter);
    startAgain(false);
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    settleEvents();
    // Said as right after the backup, with the reason it was given then.
    EXPECT_EQ(unreadableNotice(), *rightAfter);
    EXPECT_EQ(unreadableNotice(),
              "1 file could not be read and is not in this backup: " + locked.string() +
                  " (you do not have permission to read it). The next backup tries it again.");

    // Every folder removed; two days and more later the program starts again.
    model->removeSource(folder / "Documents");
    model->removeSource(folder / "Pictures");
    ASSERT_FALSE(model->backsUpSomething());
    clock.set(clock.now().addingTimeInterval(2 * 86'400 + 3'600));
    startAgain(false);
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    settleEvents();
    EXPECT_EQ(label("headlineText"), "No folder is protected");
    EXPECT_EQ(model::ModelStatus::menuBar(*model).line.substr(0, 22), "No folder is protected");
    const auto* backUp =
        shell->mainWindow().findChild<QPushButton*>(QStringLiteral("backUpNowButton"));
    ASSERT_NE(backUp, nullptr);
    EXPECT_FALSE(backUp->isEnabled());
    EXPECT_EQ(label("scorePoints"), "0");
    // The folder it could not read is still named by its path, though no folder is
    // chosen now.
    EXPECT_EQ(unreadableNotice(),
              "1 file could not be read and is not in this backup: " + locked.string() +
                  " (you do not have permission to read it). The next backup tries it again.");
}

// "This backup is waiting to be read back" after a start says that no whole reading of
// the backup has finished yet, which is so until the loop's check, due at once for a
// backup never read back, runs while the person is away. Once it has, every later start,
// a day on and with the person at the keyboard, says when it was read back, and does not
// read it again before its time.
TEST_F(StartingAgainTest, AfterAStartTheBackupReadsAsReadBackOnlyOnceItWas) {
    const auto verificationLine = [&]() -> std::string {
        settleEvents();
        auto* row = qobject_cast<views::SentenceRow*>(find("verificationRow"));
        if (row == nullptr || !row->isVisible()) return "(not shown)";
        return row->sentence()->text().toStdString();
    };
    const std::string waiting = "This backup is waiting to be read back.";
    // A day later, the person at the keyboard: the daily backup runs, no check does.
    clock.set(clock.now().addingTimeInterval(86'400));
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(verificationLine(), waiting);
    minutePasses();
    EXPECT_EQ(model->summary().snapshots.size(), 2u);
    EXPECT_EQ(model->maintenance().verifiedAt(), std::nullopt);
    EXPECT_EQ(verificationLine(), waiting);

    // The person away: the next minute reads the whole backup back.
    idleSeconds = 600;
    minutePasses();
    ASSERT_TRUE(waitUntil(
        [&] {
            return model->phase().kind() == Phase::Kind::open &&
                   model->maintenance().verifiedAt().has_value();
        },
        std::chrono::seconds(60)))
        << model->maintenance().verificationSummary().value_or("(no summary)");
    finish();
    const std::string readBack = verificationLine();
    EXPECT_EQ(readBack.rfind("Read back and checked ", 0), 0u) << readBack;
    const auto lastFull = model->verificationSchedule().lastFull;
    ASSERT_TRUE(lastFull);

    // Each start after it, a day apart, the person at the keyboard again.
    idleSeconds = 0;
    for (int day = 1; day <= 2; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        clock.set(clock.now().addingTimeInterval(86'400));
        startAgain(day == 2);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        EXPECT_EQ(verificationLine(), readBack);
        minutePasses();
        EXPECT_EQ(verificationLine(), readBack);
        EXPECT_EQ(model->verificationSchedule().lastFull, lastFull);
    }
}

TEST_F(StartingAgainTest, AReplacedKeyWithTheOldFileRemovedStillOpensTheBackupAtTheNextStart) {
    model->keys().makeReplacementKey();
    finish();
    ASSERT_TRUE(model->keys().replacementKey());
    const std::string replacement = *model->keys().replacementKey();
    // Kept before it is shown, so nothing removed afterwards can leave the keyring behind.
    EXPECT_EQ(keyring->secret(id), replacement);
    model->keys().loadKeyFiles();
    finish();
    ASSERT_EQ(model->keys().keyFiles().size(), 2u);
    for (const auto& file : model->keys().keyFiles())
        if (file.keyID != model->keys().replacementKeyFile()) model->keys().removeKey(file);
    finish();
    ASSERT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    model->keys().endKeyCheck();

    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    EXPECT_TRUE(posted.empty());
}

TEST_F(StartingAgainTest, AKeyringKeyThatNoLongerOpensTheBackupIsToldOnceAndNotTriedInALoop) {
    const auto other = create(folder / "Other");
    keyring->save(other.recoveryKey, id);
    startAgain(true);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(model->keyWantedFor(), "Tandrel");
    EXPECT_TRUE(model->keyWantedReason());
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("no longer opens it"));
    ASSERT_EQ(posted.size(), 1u);
    for (int minute = 0; minute < 3; ++minute)
        minutePasses();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    EXPECT_EQ(posted.size(), 1u);

    // The person types the key: it opens, and the keyring keeps that one from now on.
    model->setRecoveryKey(made.recoveryKey);
    model->open();
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);
}

// A backup on a WebDAV server (the real lighttpd), opened from the server and backed up
// there, is remembered as a folder backup is: every start opens it again and runs its
// schedule. With the server down a start shows it in the list, its row and the tray saying
// that its server cannot be reached now (never the first-run form), and it opens within a
// minute of the server answering. Forgetting it takes its login from the keyring too.
TEST_F(StartingAgainTest, ABackupOnAServerOpensAgainAtEveryStartAndWaitsForItsServer) {
    LighttpdTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    const auto place = openedOnServer(server);
    if (HasFailure()) return;
    const auto& user = WebDAVFolderServer::username;
    clock.set(clock.now().addingTimeInterval(60));
    backUpNow();
    ASSERT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    ASSERT_EQ(model->summary().snapshots.size(), 2u);
    ASSERT_EQ(remembered.all().front().path, place.label());
    // Where it is, but never its login, is in the settings.
    const std::string settings = defaults.value(std::string(RememberedBackups::defaultKey))->dump();
    EXPECT_THAT(settings, HasSubstr(server.root("b/")));
    EXPECT_THAT(settings, Not(HasSubstr(user)));

    startAgain(true);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, id);
    EXPECT_EQ(model->openTarget().summary(), place.label());
    EXPECT_EQ(model->repositoryPath(), "");
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    EXPECT_TRUE(shell->loop().isRunning());
    // The server is where the backup is, listed once; the folder it was written to
    // before is kept as a copy of it.
    ASSERT_EQ(model->locations().locations().size(), 2u);
    EXPECT_EQ(model->locations().locations()[0].path, place.label());
    EXPECT_TRUE(model->locations().locations()[0].isPrimary());
    EXPECT_EQ(model->locations().locations()[1].path, made.path);
    EXPECT_FALSE(model->locations().locations()[1].isRemote());
    // A day later its daily backup runs by itself, onto the server.
    clock.set(clock.now().addingTimeInterval(86'400));
    minutePasses();
    EXPECT_EQ(model->summary().snapshots.size(), 3u);
    EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    // Onto the server itself, not into a folder of this computer.
    const auto served = fs::path(server.folder()) / "dav/b/snapshots";
    EXPECT_EQ(std::distance(fs::directory_iterator(served), fs::directory_iterator()), 3);
    EXPECT_TRUE(posted.empty());

    // The server is down at the next start.
    server.stop();
    startAgain(false);
    settleEvents();
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_EQ(*model->reopenProblem(),
              "The backup “" + place.label() +
                  "” is not open, so no backups run. Its server cannot be reached now. They "
                  "resume once it answers.");
    const auto tray = model::ModelStatus::menuBar(*model);
    EXPECT_EQ(tray.line, *model->reopenProblem());
    EXPECT_EQ(tray.icon, MenuBarSummary::Icon::needsAttention);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Notifications::Event::backupNotOpened(*model->reopenProblem()));
    EXPECT_TRUE(showing("previouslyOpened"));
    EXPECT_FALSE(showing("createForm"));
    EXPECT_FALSE(showing("failureScreen"));
    EXPECT_EQ(rowDetail(), *model->reopenProblem());
    // Still down: said once.
    minutePasses();
    EXPECT_EQ(posted.size(), 1u);

    // Back: it opens within a minute, and its schedule runs again.
    ASSERT_TRUE(server.start()) << server.problem();
    minutePasses();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, id);
    EXPECT_EQ(model->reopenProblem(), std::nullopt);

    // A week of starts, one a day, at login or by hand, with the server down on the third:
    // each day it answers, the backup opens and its daily backup runs; the day it does
    // not, the tray says so; the day after, the overdue backup runs at once.
    std::size_t held = model->summary().snapshots.size();
    for (int day = 1; day <= 7; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        clock.set(clock.now().addingTimeInterval(86'400));
        if (day == 3) server.stop();
        if (day == 4) {
            ASSERT_TRUE(server.start()) << server.problem();
        }
        const std::size_t toldBefore = posted.size();
        startAgain(day % 2 == 0);
        if (day == 3) {
            ASSERT_NE(model->phase().kind(), Phase::Kind::open);
            ASSERT_TRUE(model->reopenProblem());
            EXPECT_THAT(*model->reopenProblem(), HasSubstr("cannot be reached now"));
            EXPECT_EQ(model::ModelStatus::menuBar(*model).line, *model->reopenProblem());
            EXPECT_EQ(posted.size(), toldBefore + 1);
            minutePasses();
            EXPECT_NE(model->phase().kind(), Phase::Kind::open);
            continue;
        }
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        EXPECT_EQ(model->reopenProblem(), std::nullopt);
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), ++held);
        EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
        EXPECT_EQ(posted.size(), toldBefore);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(served), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(held));

    // Forgotten: gone from the list, and its login with it, so that the same entry put
    // back by hand once the keyring has let it go no longer opens (put back before, it
    // keeps its login as a backup remembered again does).
    const RememberedBackup onServer = remembered.all().front();
    ASSERT_TRUE(onServer.isOnServer());
    model->forgetRemembered(onServer);
    finish();
    for (const auto& entry : remembered.all())
        EXPECT_FALSE(entry.isOnServer());
    remembered.remember(onServer);
    startAgain(false);
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("holds no login"));
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
}

// A remembered backup that cannot be opened is tried every minute whatever the person
// does meanwhile. Here they try another folder, which fails, and then type in the open
// form; the cause goes away: within a minute the tray no longer says that the backup could
// not be opened, while the form keeps what they typed, and once they are back at the list
// the backup opens at the next minute.
TEST_F(StartingAgainTest, TheMinutesRetryGoesOnWhateverThePersonDoesAndTellsTheTruthOnceItCanOpen) {
    const auto away = fs::path(made.path) / "tandrel.repo";
    fs::rename(away, folder / "settings away");
    startAgain(false);
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    ASSERT_TRUE(model->reopenProblem());
    const std::string stale = *model->reopenProblem();
    EXPECT_THAT(stale, HasSubstr("could not be opened"));

    // The person opens another folder, which holds no backup: its own failure shows.
    click("tryAgainButton");
    click("chooseBackupFolderButton");
    ASSERT_TRUE(showing("openForm"));
    auto* field = qobject_cast<QLineEdit*>(find("openFolderField"));
    auto* key = qobject_cast<QLineEdit*>(find("keyField"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(key, nullptr);
    const std::string other = folder / "Other backup";
    fs::create_directories(other);
    field->setText(QString::fromStdString(other));
    Q_EMIT field->textEdited(field->text());
    key->setText(QString::fromStdString(made.recoveryKey));
    Q_EMIT key->textEdited(key->text());
    click("openBackupButton");
    finish();
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    const std::string othersFailure = model->phase().failure();
    minutePasses();
    settleEvents();
    EXPECT_EQ(model->phase().failure(), othersFailure);

    // Back at the form, typing again; the cause goes away meanwhile.
    click("tryAgainButton");
    ASSERT_TRUE(showing("openForm"));
    field->setText(QString::fromStdString(other + " 2"));
    Q_EMIT field->textEdited(field->text());
    fs::rename(folder / "settings away", away);
    minutePasses();
    settleEvents();
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_TRUE(showing("openForm"));
    EXPECT_EQ(field->text().toStdString(), other + " 2");
    EXPECT_NE(model::ModelStatus::menuBar(*model).line, stale);
    EXPECT_EQ(model->reopenProblem(), std::nullopt);

    // Back at the list: the next minute opens it, wherever the form was left.
    click("makeNewInsteadButton");
    ASSERT_TRUE(showing("previouslyOpened"));
    minutePasses();
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, id);
}

// The keyring locked at the start (the real one, its collection locked), or not answering:
// the row, the tray and one notification say so within seconds, never that the keyring
// holds no key; unlocked, the backup opens at the next minute and its schedule runs.
TEST_F(StartingAgainTest, ALockedOrSilentKeyringIsSaidAsItIs) {
    const KeyringSession& session = KeyringSession::shared();
    ASSERT_TRUE(session.setLocked(true));
    const auto began = std::chrono::steady_clock::now();
    startAgain(false);
    settleEvents();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("keyring is locked"));
    EXPECT_THAT(*model->reopenProblem(), Not(HasSubstr("holds no key")));
    EXPECT_EQ(model::ModelStatus::menuBar(*model).line, *model->reopenProblem());
    EXPECT_EQ(rowDetail(), *model->reopenProblem());
    ASSERT_EQ(posted.size(), 1u);
    minutePasses();
    EXPECT_EQ(posted.size(), 1u);
    ASSERT_TRUE(session.setLocked(false));
    minutePasses();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);

    // A keyring that does not answer in time.
    KeyringSecretStore silent(keyring->service, std::chrono::milliseconds(0));
    modelSecrets = &silent;
    posted.clear();
    startAgain(false);
    settleEvents();
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    ASSERT_TRUE(model->reopenProblem());
    EXPECT_THAT(*model->reopenProblem(), HasSubstr("keyring does not answer"));
    EXPECT_EQ(posted.size(), 1u);
    modelSecrets = &*keyring;
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
}

// The keyring not answering at a start (its process stopped), with paired devices and the
// backup's key kept there, and asked with the program's own patience: the window and the
// tray are up within seconds and the window's thread goes on meanwhile. Switched on while
// the keyring is still silent, receiving says why it does not start; once the keyring
// answers, it starts with the devices kept there.
TEST_F(StartingAgainTest, ASilentKeyringHoldsNeitherTheWindowNorTheTrayAtAStart) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    KeyringSecretStore patient(keyring->service);  // the program's timeouts
    modelSecrets = &patient;
    const auto drawn = SecureRandom::bytes(32);
    const SecureBytes secret{std::span<const std::uint8_t>(drawn)};
    const PairedDeviceStore paired(*keyring,
                                   std::string(model::PhoneReceiving::pairedDevicesAccount));
    paired.save({{"Kitchen iPad", secret, PairingDesk::Device::Kind::phone}});

    ASSERT_TRUE(session.setSilent(true));
    const auto began = std::chrono::steady_clock::now();
    beginStartAgain(false);
    const auto up = std::chrono::steady_clock::now() - began;
    EXPECT_LT(up, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(up).count() << " ms";
    EXPECT_TRUE(shell->mainWindow().isVisible());
    EXPECT_TRUE(shell->hasTrayItem());
    Heartbeat beat;
    TemporaryFolder scratch;
    auto& receiving = model->phones();
    receiving.serverOptions().listenAddress = asio::ip::address_v4::loopback();
    receiving.serverOptions().discovery = std::make_shared<InProcessDiscovery>();
    receiving.start(scratch / "backup", "Study Computer");
    ASSERT_TRUE(waitUntil([&] { return !receiving.isStarting(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(receiving.isListening());
    ASSERT_TRUE(receiving.listeningFailure());
    EXPECT_THAT(*receiving.listeningFailure(), HasSubstr("the keyring does not answer"));
    EXPECT_LT(beat.longest(), std::chrono::seconds(2)) << beat.longest().count() << " ms";

    ASSERT_TRUE(session.setSilent(false));
    receiving.start(scratch / "backup", "Study Computer");
    ASSERT_TRUE(waitUntil([&] { return receiving.isListening(); }, std::chrono::seconds(30)));
    ASSERT_EQ(receiving.phones().size(), 1u);
    EXPECT_EQ(receiving.phones()[0].name, "Kitchen iPad");
    EXPECT_EQ(receiving.phones()[0].secret, secret);
    receiving.stop();
    finish();
    paired.save({});
}

// The server's password changed: at the next start the backup's row says that the login
// was refused and offers to type the new one. A wrong one is refused with a sentence and
// the kept login stays; the right one opens the backup and takes the old one's place in
// the keyring, never in the settings, so the start after opens it by itself.
TEST_F(StartingAgainTest, ANewServerLoginIsTypedFromTheRowAndKeptOnlyOnceItOpensTheBackup) {
    LighttpdTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    const auto place = openedOnServer(server);
    if (HasFailure()) return;
    const std::string newPassword = "n3w pass\u00e9:/+";
    ASSERT_TRUE(server.changePassword(newPassword));
    const auto keptPassword = [&]() -> std::string {
        const auto reached = model::ServerBackups::reach(remembered.all().front(), *keyring);
        return reached.target ? reached.target->webdavValues()->password : "(none)";
    };
    ASSERT_EQ(keptPassword(), WebDAVFolderServer::password);

    startAgainUntilTold();
    if (HasFatalFailure()) return;
    ASSERT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_THAT(rowDetail(), HasSubstr("refused the login"));
    ASSERT_TRUE(showing("newLoginButton"));
    const auto tryLogin = [&](const std::string& password) {
        typeNewLogin(WebDAVFolderServer::username, password);
    };

    // A wrong one: said in a full sentence, and the kept login stays.
    tryLogin("still wrong");
    ASSERT_TRUE(showing("newLoginRefusal"));
    EXPECT_EQ(qobject_cast<QLabel*>(find("newLoginRefusal"))->text().toStdString(),
              "The server refused this login too, so the login kept before stays. Check the user "
              "name and the password, then try again.");
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_EQ(keptPassword(), WebDAVFolderServer::password);

    // The right one: the backup opens, the sheet goes, and the keyring keeps it alone.
    tryLogin(newPassword);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, id);
    EXPECT_FALSE(showing("newLoginUser"));
    EXPECT_EQ(keptPassword(), newPassword);
    // So does the copy at the same place, kept for when the original is opened again.
    EXPECT_EQ(applicationSecrets.secret(place.accountKey()),
              WebDAVFolderServer::username + "\n" + newPassword);
    const std::string settings = defaults.value(std::string(RememberedBackups::defaultKey))->dump();
    EXPECT_THAT(settings, Not(HasSubstr("n3w pass")));
    EXPECT_EQ(remembered.all().size(), 2u);

    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->openTarget().summary(), place.label());
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    EXPECT_FALSE(showing("newLoginButton"));
}

// The same for a backup in a bucket (the real S3 server) whose keys were made anew on
// the storage service: the row says the keys were refused and offers to type new ones;
// refused ones leave the kept keys as they are, and the ones the service takes now open
// the backup and take the old ones' place in the keyring, never in the settings or a
// file, so the start after opens it by itself.
TEST_F(StartingAgainTest, NewKeysForABucketAreTypedFromTheRowAndKeptOnlyOnceTheyOpenIt) {
    S3TestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    if (server.kind() != S3TestServer::Kind::s3rver)
        GTEST_SKIP() << "only the npm server's keys are changed while it runs";
    const S3Credentials oldKeys{S3TestServer::added.accessKeyID,
                                S3TestServer::added.secretAccessKey, std::nullopt};
    const auto bucket = openedInBucket(server, "row-keys", oldKeys);
    if (HasFailure()) return;
    const std::size_t versions = model->summary().snapshots.size();
    const RememberedBackup onServer = remembered.all().front();
    ASSERT_TRUE(onServer.isOnServer());
    const auto keptKeys = [&]() -> std::optional<S3Credentials> {
        const auto reached = model::ServerBackups::reach(onServer, *keyring);
        if (!reached.target) return std::nullopt;
        return reached.target->objectStoreValues()->credentials;
    };
    ASSERT_EQ(keptKeys(), oldKeys);

    const S3Credentials newKeys{"TANDRELNEWKEY", "n3w/s3cret+key=2", std::nullopt};
    ASSERT_TRUE(server.changeAddedKeys(newKeys.signing()));
    startAgainUntilTold();
    if (HasFatalFailure()) return;
    ASSERT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_THAT(rowDetail(), HasSubstr("refused the login"));
    ASSERT_TRUE(showing("newLoginButton")) << rowDetail();
    EXPECT_EQ(qobject_cast<QPushButton*>(find("newLoginButton"))->text(),
              QStringLiteral("New Keys..."));
    const auto tryKeys = [&](const S3Credentials& keys) {
        typeNewLogin(keys.accessKeyID, keys.secretAccessKey);
    };

    // Refused ones, the old pair among them: said in a full sentence, and the kept keys stay.
    for (const S3Credentials& refused :
         {S3Credentials{newKeys.accessKeyID, "not the secret", std::nullopt}, oldKeys}) {
        SCOPED_TRACE(refused.secretAccessKey);
        tryKeys(refused);
        ASSERT_TRUE(showing("newLoginRefusal"));
        // Named for the keys while it stays; the keys that open the backup close it.
        ASSERT_TRUE(showing("newLoginUser"));
        EXPECT_EQ(find("newLoginUser")->accessibleName(), QStringLiteral("Access key ID"));
        EXPECT_EQ(qobject_cast<QLabel*>(find("newLoginRefusal"))->text().toStdString(),
                  "The server refused these keys too, so the keys kept before stay. Check the "
                  "access key ID and the secret access key, then try again.");
        EXPECT_NE(model->phase().kind(), Phase::Kind::open);
        EXPECT_EQ(keptKeys(), oldKeys);
    }

    // The ones it takes now: the backup opens with every version, the sheet goes, and the
    // keyring keeps them alone.
    tryKeys(newKeys);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->summary().repositoryID, id);
    EXPECT_EQ(model->summary().snapshots.size(), versions);
    EXPECT_FALSE(showing("newLoginUser"));
    EXPECT_EQ(keptKeys(), newKeys);
    // The copy at the same place, kept for when the original is opened again, takes them
    // too: the refused pair is kept nowhere.
    EXPECT_EQ(S3Credentials::load(bucket.accountKey(), *keyring), newKeys);
    EXPECT_EQ(remembered.all().size(), 2u);
    // No secret key in the settings or in any file of the test's folder.
    for (const std::string& key : {std::string(RememberedBackups::defaultKey), "locations." + id,
                                   "schedule." + id, "sources." + id, "verified." + id}) {
        const auto stored = defaults.value(key);
        if (!stored) continue;
        EXPECT_THAT(stored->dump(), Not(HasSubstr("n3w/s3cret"))) << key;
        EXPECT_THAT(stored->dump(), Not(HasSubstr(oldKeys.secretAccessKey))) << key;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(content.find("n3w/s3cret"), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(oldKeys.secretAccessKey), std::string::npos) << entry.path();
    }

    // The next start opens it by itself, with the new keys, and its schedule runs there.
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::objectStore);
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    EXPECT_FALSE(showing("newLoginButton"));
    clock.set(clock.now().addingTimeInterval(86'400));
    minutePasses();
    EXPECT_EQ(model->summary().snapshots.size(), versions + 1);
    EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    server.removePlace("row-keys");
}

// The storage service's clock an hour away from this computer's (the real S3 server
// answers RequestTimeTooSkewed): the start, the row's Open and the minute's retry say that
// the clocks differ, never that the keys were refused, and offer no new keys; once the
// clocks agree, the backup opens within a minute.
TEST_F(StartingAgainTest, AClockDifferenceWithABucketIsNamedAsOne) {
    S3TestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    if (server.kind() != S3TestServer::Kind::s3rver)
        GTEST_SKIP() << "only the npm server's clock is moved while it runs";
    const S3Credentials keys{S3TestServer::added.accessKeyID, S3TestServer::added.secretAccessKey,
                             std::nullopt};
    openedInBucket(server, "clock-apart", keys);
    if (HasFailure()) return;
    const std::string clocks = "this computer's clock differs too much from its own";
    ASSERT_TRUE(server.moveClock(3'600));
    startAgainUntilTold();
    if (HasFatalFailure()) return;
    ASSERT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_THAT(*model->reopenProblem(), HasSubstr(clocks));
    EXPECT_THAT(*model->reopenProblem(), Not(HasSubstr("login")));
    EXPECT_THAT(*model->reopenProblem(), Not(HasSubstr("keys")));
    EXPECT_EQ(rowDetail(), *model->reopenProblem());
    EXPECT_FALSE(showing("newLoginButton"));

    click("openRememberedButton");
    finish();
    settleEvents();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
    EXPECT_THAT(model->phase().failure(), HasSubstr(clocks));
    click("tryAgainButton");
    minutePasses();
    settleEvents();
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_THAT(rowDetail(), HasSubstr(clocks));
    EXPECT_FALSE(showing("newLoginButton"));

    ASSERT_TRUE(server.moveClock(0));
    minutePasses();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->reopenProblem(), std::nullopt);
    server.removePlace("clock-apart");
}

// A backup in a bucket opened with its passphrase: as the open sheet's note says, its
// keys are kept but not its key, so every start asks for it (the row says to type it,
// never that it opens by itself), and typing it opens the backup from the bucket.
TEST_F(StartingAgainTest, ABucketBackupOpenedWithItsPassphraseIsAskedForAtEveryStart) {
    S3TestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    remembered.forget(id);
    keyring->forget(id);
    const std::string passphrase = "correct horse battery";
    const auto guarded = create(folder / "Guarded/Tandrel", passphrase);
    openFolder(guarded.path, guarded.recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    model->addSource(folder / "Documents");
    const S3Credentials keys{S3TestServer::added.accessKeyID, S3TestServer::added.secretAccessKey,
                             std::nullopt};
    openedInBucket(server, "with-passphrase", keys, passphrase);
    if (HasFailure()) return;
    EXPECT_EQ(keyring->secret(guarded.repositoryID), std::nullopt);
    const RememberedBackup onServer = remembered.all().front();
    ASSERT_TRUE(onServer.isOnServer());
    ASSERT_TRUE(model::ServerBackups::reach(onServer, *keyring).target);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        clock.set(clock.now().addingTimeInterval(86'400));
        startAgain(start == 2);
        ASSERT_TRUE(waitUntil([&] { return model->reopenProblem().has_value(); },
                              std::chrono::seconds(30)));
        settleEvents();
        ASSERT_NE(model->phase().kind(), Phase::Kind::open);
        EXPECT_THAT(*model->reopenProblem(), HasSubstr("type its recovery key or passphrase"));
        EXPECT_EQ(rowDetail(), *model->reopenProblem());
        // Its row's Open asks for it with the bucket chosen; typed, it opens from there.
        click("openRememberedButton");
        ASSERT_TRUE(
            waitUntil([&] { return showing("keyWantedSentence"); }, std::chrono::seconds(20)))
            << failure();
        EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::objectStore);
        auto* key = qobject_cast<QLineEdit*>(find("keyField"));
        ASSERT_NE(key, nullptr);
        key->setText(QString::fromStdString(passphrase));
        Q_EMIT key->textEdited(key->text());
        click("openBackupButton");
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        EXPECT_EQ(model->summary().repositoryID, guarded.repositoryID);
        EXPECT_EQ(model->openTarget().kind(), model::OpenTarget::Kind::objectStore);
        EXPECT_EQ(keyring->secret(guarded.repositoryID), std::nullopt);
    }
    server.removePlace("with-passphrase");
}

// A copy on a WebDAV server whose password changed: after the next start the copy reads
// as refusing the login, never "Current", and is not counted among the confirmed copies;
// once the server takes the kept login again, the copy reads current again.
TEST_F(StartingAgainTest, ACopyWhoseServerRefusesTheLoginIsNeverShownCurrent) {
    LighttpdTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    const auto place = copiedOnServer(server, "c");
    if (HasFailure()) return;
    const auto copy = [&]() -> model::Locations::Location {
        for (const auto& location : model->locations().locations())
            if (location.webdav) return location;
        ADD_FAILURE() << "no copy on the server";
        return model::Locations::Location::folder("(none)");
    };
    // Once this opening has looked at the copy, it reads as refusing and counts for nothing.
    const auto lookedAtAndRefused = [&] {
        ASSERT_TRUE(waitUntil([&] { return model->locations().running() == 0; }));
        finish();
        settleEvents();
        EXPECT_NE(copy().state.kind(), model::Locations::Location::State::Kind::current);
        EXPECT_THAT(copy().sentence(), HasSubstr("refused the login"));
        EXPECT_EQ(model->locations().confirmedCopies(true), 1);
    };
    ASSERT_EQ(copy().state.kind(), model::Locations::Location::State::Kind::current);
    ASSERT_EQ(model->locations().confirmedCopies(true), 2);

    ASSERT_TRUE(server.changePassword("another password"));
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    lookedAtAndRefused();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(server.changePassword(WebDAVFolderServer::password));
    startAgain(false);
    ASSERT_TRUE(waitUntil([&] { return model->locations().running() == 0; }));
    finish();
    EXPECT_EQ(copy().state.kind(), model::Locations::Location::State::Kind::current)
        << copy().sentence();

    // The copy opened as the backup itself and backed up there; then the server's
    // password changes, and the older place, the folder, is opened from its row.
    openOnServer(place);
    if (HasFailure()) return;
    clock.set(clock.now().addingTimeInterval(60));
    backUpNow();
    ASSERT_TRUE(server.changePassword("a third password"));
    RememberedBackup older;
    for (const auto& entry : remembered.all())
        if (!entry.isOnServer()) older = entry;
    ASSERT_FALSE(older.path.empty());
    model->openRemembered(older);
    finish();
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->repositoryPath(), older.path);
    // Whatever it was last found to be, it is not shown current before it is looked at.
    EXPECT_NE(copy().state.kind(), model::Locations::Location::State::Kind::current)
        << copy().sentence();
    EXPECT_EQ(model->locations().confirmedCopies(true), 1);
    lookedAtAndRefused();
}

// The row's Open with the real keyring locked, also with its unlock window left up
// unanswered, or not answering (its process stopped): the window goes on meanwhile (a
// timer on its thread keeps firing), and within seconds the form says why the key kept
// there was not read and asks for it once. Typed, the backup opens without asking the
// keyring again, which keeps the key it kept.
TEST_F(StartingAgainTest, TheRowsOpenNeverHoldsTheWindowWhateverTheKeyring) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    struct Case {
        const char* name;
        bool silent;
        bool unanswered;  // its unlock window left up
        const char* said;
    };
    for (const Case& c : {Case{"locked", false, false, "keyring stayed locked"},
                          Case{"unlock unanswered", false, true, "keyring stayed locked"},
                          Case{"not answering", true, false, "keyring does not answer"}}) {
        SCOPED_TRACE(c.name);
        std::optional<KeyringSession::UnansweredPrompts> prompts;
        if (c.unanswered) {
            prompts.emplace(session);
            ASSERT_TRUE(prompts->holding());
        }
        ASSERT_TRUE(c.silent ? session.setSilent(true) : session.setLocked(true));
        ASSERT_NO_FATAL_FAILURE(startAgainAtTheRow());

        Heartbeat beat;
        const auto began = std::chrono::steady_clock::now();
        click("openRememberedButton");
        ASSERT_TRUE(
            waitUntil([&] { return showing("keyWantedSentence"); }, std::chrono::seconds(30)));
        // A keyring that does not answer is given up on after its answer's timeout, never
        // after the far longer one of a write; the margin past it is for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - began,
                  KeyringSecretStore::answerTimeout + std::chrono::seconds(10));
        EXPECT_THAT(keyWantedSentence(), HasSubstr(c.said));
        EXPECT_THAT(keyWantedSentence(), HasSubstr("Type the key once"));

        // Typed once: it opens, and nothing asks the keyring to keep or drop the key.
        ASSERT_TRUE(typeKeyAndOpen()) << failure();
        EXPECT_EQ(model->summary().repositoryID, id);
        EXPECT_LT(beat.longest(), std::chrono::seconds(2)) << beat.longest().count() << " ms";
        // The unlock window answered late: the typed key has won, and it changes nothing.
        prompts.reset();
        ASSERT_TRUE(c.silent ? session.setSilent(false) : session.setLocked(false));
        EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    }
}

// The row's Open with the keyring locked brings up the keyring's own unlock window beside
// the form. That window gives up unanswered before the key is typed, or is still up when
// the program quits: the window goes on, the form still says the keyring stayed locked and
// the typed key opens the backup, and quitting takes a moment, not the keyring's time.
TEST_F(StartingAgainTest, AnUnlockWindowThatGivesUpOrIsLeftUpHoldsNeitherTheWindowNorTheQuit) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    for (const bool givesUp : {true, false}) {
        SCOPED_TRACE(givesUp ? "gives up first" : "still up at the quit");
        std::optional<KeyringSession::UnansweredPrompts> prompts(session);
        ASSERT_TRUE(prompts->holding());
        ASSERT_TRUE(session.setLocked(true));
        ASSERT_NO_FATAL_FAILURE(startAgainAtTheRow());

        Heartbeat beat;
        const auto began = std::chrono::steady_clock::now();
        click("openRememberedButton");
        waitUntil([&] { return showing("keyWantedSentence"); }, std::chrono::seconds(3));
        // The unlock window goes away unanswered, as one that gives up does.
        if (givesUp) prompts.reset();
        ASSERT_TRUE(
            waitUntil([&] { return showing("keyWantedSentence"); }, std::chrono::seconds(20)));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
        if (givesUp) {
            // Long enough for the keyring and its library to have ended the unlock.
            settle(std::chrono::seconds(3));
            EXPECT_NE(model->phase().kind(), Phase::Kind::open);
            EXPECT_THAT(keyWantedSentence(), HasSubstr("keyring stayed locked"));
            ASSERT_TRUE(typeKeyAndOpen()) << failure();
        }
        EXPECT_LT(beat.longest(), std::chrono::seconds(2)) << beat.longest().count() << " ms";

        EXPECT_LT(quit(), std::chrono::seconds(5));
        model = quietModel(homeFolder);
        prompts.reset();
        ASSERT_TRUE(session.setLocked(false));
        EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    }
}

// The form that asks for the key after the row's Open, the keyring locked, leads back to
// the row with Cancel, whether the keyring's unlock window was cancelled or is still up:
// the row, its entry and the kept key are as they were, an unlock still up is given up
// (unlocked afterwards, nothing opens by itself), and the row's Open opens the backup once
// the keyring is unlocked.
TEST_F(StartingAgainTest, TheKeyFormLeadsBackToTheRowWithNothingLost) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    for (const bool windowLeftUp : {false, true}) {
        SCOPED_TRACE(windowLeftUp ? "unlock window left up" : "unlock window cancelled");
        // As it stands before this round: the round before opened the backup, which notes
        // in the entry the newest backup there.
        const RememberedBackup entry = remembered.all().front();
        std::optional<KeyringSession::CountedPrompts> cancelled;
        std::optional<KeyringSession::UnansweredPrompts> leftUp;
        if (windowLeftUp)
            leftUp.emplace(session);
        else
            cancelled.emplace(session);
        ASSERT_TRUE(windowLeftUp ? leftUp->holding() : cancelled->holding());
        ASSERT_TRUE(session.setLocked(true));
        ASSERT_NO_FATAL_FAILURE(startAgainAtTheRow());
        const std::string detail = rowDetail();

        click("openRememberedButton");
        ASSERT_TRUE(
            waitUntil([&] { return showing("keyWantedSentence"); }, std::chrono::seconds(20)));
        if (!windowLeftUp) {
            ASSERT_TRUE(waitUntil([&] { return cancelled->shown() == 1; }));
        }
        settle(std::chrono::seconds(1));
        EXPECT_THAT(keyWantedSentence(), HasSubstr("keyring stayed locked"));
        ASSERT_TRUE(showing("cancelKeyButton"));
        EXPECT_FALSE(showing("previouslyOpened"));
        auto* key = qobject_cast<QLineEdit*>(find("keyField"));
        ASSERT_NE(key, nullptr);
        key->setText(QStringLiteral("half a key"));
        Q_EMIT key->textEdited(key->text());

        click("cancelKeyButton");
        EXPECT_TRUE(showing("previouslyOpened"));
        EXPECT_TRUE(showing("openRememberedButton"));
        EXPECT_FALSE(showing("openForm"));
        EXPECT_EQ(rowDetail(), detail);
        EXPECT_EQ(model->keyWantedFor(), std::nullopt);
        EXPECT_EQ(model->recoveryKey(), "");
        ASSERT_EQ(remembered.all().size(), 1u);
        EXPECT_EQ(remembered.all().front(), entry);

        // Unlocked from outside: the unlock given up opens nothing by itself.
        leftUp.reset();
        ASSERT_TRUE(session.setLocked(false));
        settle(std::chrono::seconds(2));
        EXPECT_NE(model->phase().kind(), Phase::Kind::open);
        EXPECT_TRUE(showing("openRememberedButton"));
        EXPECT_EQ(keyring->secret(id), made.recoveryKey);
        if (cancelled) {
            EXPECT_EQ(cancelled->shown(), 1);
        }

        click("openRememberedButton");
        ASSERT_TRUE(waitUntil([&] { return model->phase().kind() == Phase::Kind::open; },
                              std::chrono::seconds(20)))
            << failure();
        EXPECT_EQ(model->summary().repositoryID, id);
    }
}

// With the keyring not answering, neither keeping the key typed once the backup opens nor
// Forget holds the window: each is done once the keyring answers again, in the order they
// were asked, and a quit meanwhile takes a moment.
TEST_F(StartingAgainTest, KeepingAndRemovingKeysNeverHoldTheWindowWhileTheKeyringIsSilent) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    const RememberedBackup entry = remembered.all().front();
    // The keyring answers that it holds no key: the start asks for it.
    keyring->forget(id);
    startAgain(false);
    ASSERT_TRUE(showing("keyWantedSentence") || showing("keyField")) << rowDetail();
    ASSERT_FALSE(model->phase().kind() == Phase::Kind::open);

    ASSERT_TRUE(session.setSilent(true));
    Heartbeat beat;
    ASSERT_TRUE(typeKeyAndOpen()) << failure();
    settle(std::chrono::seconds(2));
    EXPECT_LT(beat.longest(), std::chrono::seconds(2)) << beat.longest().count() << " ms";
    ASSERT_TRUE(session.setSilent(false));
    finish();
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);

    // Forgotten while the keyring is silent: gone from the list at once, from the keyring
    // once it answers, after a key kept for it meanwhile.
    ASSERT_TRUE(session.setSilent(true));
    const auto forgetting = std::chrono::steady_clock::now();
    model->forgetRemembered(entry);
    EXPECT_LT(std::chrono::steady_clock::now() - forgetting, std::chrono::seconds(1));
    EXPECT_FALSE(remembered.contains(id));
    settle(std::chrono::seconds(2));
    EXPECT_LT(beat.longest(), std::chrono::seconds(2)) << beat.longest().count() << " ms";
    ASSERT_TRUE(session.setSilent(false));
    finish();
    EXPECT_EQ(keyring->secret(id), std::nullopt);

    // Quitting while a write waits on the silent keyring.
    keyring->save(made.recoveryKey, id);
    remembered.remember(entry);
    ASSERT_TRUE(session.setSilent(true));
    model->forgetRemembered(entry);
    EXPECT_LT(quit(), std::chrono::seconds(5));
    ASSERT_TRUE(session.setSilent(false));
}

// One entry of the remembered list that cannot be read (its date written as text, or
// no source folder) beside the working backup: the backup opens and its schedule runs,
// the broken entry is named once, and the list keeps it through every later write. With
// nothing else readable, the list names it rather than showing the first-run form.
// A list of 199 remembered backups, each as large as any this program takes, none of which
// can be opened (their folders are gone), beside the one that opens: where each sent a
// notice of its own, the first is told at once and the others in one notice after it,
// every row still saying its own reason; the window shows every row and its list is
// built once for the start rather than at each change, as each build costs. The time in
// which the others are gathered is made far shorter than trying them takes, as on a busy
// computer: what is gathered is still every backup of the pass, not those a clock let in.
TEST_F(StartingAgainTest, ManyBackupsThatCannotOpenAreToldInOneNoticeAfterTheFirst) {
    constexpr int gone = 199;
    const RememberedBackup working = remembered.all().front();
    const std::string key(RememberedBackups::defaultKey);
    const json stored = *defaults.value(key);
    ASSERT_EQ(stored.size(), 1u);
    // Written as the settings hold them, since this program keeps far fewer itself.
    json list = json::array();
    for (int index = 0; index < gone; ++index) {
        json entry = stored[0];
        const std::string number = std::to_string(1000 + index);
        entry["repositoryID"] = std::string(60, 'd') + number;
        entry["path"] =
            "/gone/" + number + "/" + std::string(RememberedBackups::maximumPathBytes - 12, 'p');
        entry["lastOpened"] = stored[0]["lastOpened"].get<double>() + 1 + index;
        list.push_back(entry);
    }
    list.push_back(stored[0]);
    defaults.set(key, list);
    ASSERT_EQ(remembered.count(), static_cast<std::size_t>(gone + 1));
    posted.clear();
    noticeGathering = std::chrono::milliseconds(1);
    startAgain(false);
    ASSERT_TRUE(
        waitUntil([&] { return model->phase().kind() == Phase::Kind::open; }, workEndsWithin))
        << failure();
    ASSERT_GE(posted.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return posted.size() >= 2; }, workEndsWithin));
    // Nothing more comes of them: two notices in all, whatever runs meanwhile.
    settleEvents();
    QTest::qWait(500);
    ASSERT_EQ(posted.size(), 2u);
    for (const auto& notice : posted)
        EXPECT_EQ(notice.kind(), Notifications::Event::Kind::backupNotOpened);
    EXPECT_NE(posted[0].text().find("is not open, so no backups run"), std::string::npos);
    EXPECT_EQ(posted[1].text(),
              std::to_string(gone - 1) +
                  " more remembered backups are not open either, so they do not run. The list "
                  "of remembered backups says why for each.");
    for (int index = 0; index < gone; index += 50) {
        RememberedBackup backup = working;
        const std::string number = std::to_string(1000 + index);
        backup.repositoryID = std::string(60, 'd') + number;
        backup.path =
            "/gone/" + number + "/" + std::string(RememberedBackups::maximumPathBytes - 12, 'p');
        const auto problem = model->reopenProblem(backup);
        ASSERT_TRUE(problem) << index;
        EXPECT_NE(problem->find("is not open, so no backups run"), std::string::npos) << index;
    }
}

TEST_F(StartingAgainTest, ABrokenEntryInTheListNeverTakesTheWorkingBackupWithIt) {
    const std::string key(RememberedBackups::defaultKey);
    json stored = *defaults.value(key);
    ASSERT_EQ(stored.size(), 1u);
    json textDate = stored[0];
    textDate["repositoryID"] = std::string(64, 'b');
    textDate["lastOpened"] = "Tuesday";
    json noSource = stored[0];
    noSource["repositoryID"] = std::string(64, 'c');
    noSource.erase("sourceFolder");
    for (const json& broken : {textDate, noSource}) {
        SCOPED_TRACE(broken.dump());
        json list = json::array({broken, stored[0]});
        defaults.set(key, list);
        posted.clear();
        startAgain(false);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        EXPECT_EQ(model->summary().repositoryID, id);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].text().rfind("One remembered backup could not be read", 0), 0u)
            << posted[0].text();
        // Titled as what it is, never as backups that do not run while they do.
        EXPECT_EQ(Notifications::message(posted[0])->title,
                  "The list of remembered backups could not be read whole");
        // The opening wrote the list again: the broken entry is still there, as it was.
        const json after = *defaults.value(key);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1], broken);
        // A day later its daily backup runs by itself.
        const std::size_t before = model->summary().snapshots.size();
        clock.set(clock.now().addingTimeInterval(86'400));
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), before + 1);
        EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    }

    // Only the broken entry left: the list names it, and no first-run form shows.
    const RememberedBackup working = remembered.all().front();
    model->forgetRemembered(working);
    keyring->save(made.recoveryKey, id);
    startAgain(false);
    settleEvents();
    EXPECT_NE(model->phase().kind(), Phase::Kind::open);
    EXPECT_TRUE(showing("previouslyOpened"));
    EXPECT_FALSE(showing("createForm"));
    ASSERT_TRUE(showing("rememberedUnreadable"));
    EXPECT_THAT(qobject_cast<QLabel*>(find("rememberedUnreadable"))->text().toStdString(),
                HasSubstr("One remembered backup could not be read"));
    EXPECT_EQ(defaults.value(key)->size(), 1u);
}

// Three remembered backups, the newest of which cannot be opened (its folder gone, its
// server at a port nobody answers on, a server of a kind this program does not know): a
// start goes on to the next, which opens and runs its schedule; the newest keeps its own
// row and notice saying why, and is tried again each minute.
TEST_F(StartingAgainTest, ANewestBackupThatCannotBeOpenedLeavesTheOthersToOpenAndRun) {
    // An older backup of its own, remembered before the open one.
    const auto older = create(folder / "Older/Tandrel");
    keyring->save(older.recoveryKey, older.repositoryID);
    RememberedBackup olderEntry = remembered.all().front();
    olderEntry.repositoryID = older.repositoryID;
    olderEntry.path = older.path;
    olderEntry.backupBookmark.reset();
    olderEntry.sourceBookmark.reset();
    olderEntry.volume.reset();
    olderEntry.lastOpened = olderEntry.lastOpened.addingTimeInterval(-3'600);
    remembered.remember(olderEntry);

    const std::string newestID(64, 'd');
    keyring->save(made.recoveryKey, newestID);
    const auto withServer = [&](std::string place) {
        RememberedBackup entry = remembered.all().front();
        entry.repositoryID = newestID;
        entry.path = "b at 127.0.0.1";
        entry.server = std::move(place);
        entry.backupBookmark.reset();
        entry.sourceBookmark.reset();
        entry.volume.reset();
        return entry;
    };
    const std::string deadPort = R"({"webdav":{"root":"http://127.0.0.1:9/dav/b/"}})";
    const struct {
        const char* what;
        RememberedBackup newest;
        std::string problem;
    } cases[] = {
        {"a folder that is gone",
         [&] {
             RememberedBackup entry = remembered.all().front();
             entry.repositoryID = newestID;
             entry.path = folder / "Gone/Tandrel";
             entry.backupBookmark.reset();
             entry.volume.reset();
             return entry;
         }(),
         "That folder is not there"},
        {"a server at a dead port", withServer(deadPort), "cannot be reached now"},
        {"a server of an unknown kind", withServer(R"({"gopher":{"root":"gopher://x/"}})"),
         "could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.newest.isOnServer()) {
            // Its login is kept, so that only the server's answer stops it.
            const auto target = model::OpenTarget::webdav(
                {WebDAVDestination::Configuration{"http://127.0.0.1:9/dav/b/"}, "ann", "secret"});
            model::ServerBackups::keepLogin(target, *keyring);
        }
        RememberedBackup newest = c.newest;
        newest.lastOpened = clock.now().addingTimeInterval(600);
        remembered.remember(newest);
        ASSERT_EQ(remembered.all().size(), 3u);
        ASSERT_EQ(remembered.all().front().repositoryID, newestID);
        posted.clear();
        startAgain(false);
        ASSERT_TRUE(waitUntil([&] { return model->phase().kind() == Phase::Kind::open; },
                              std::chrono::seconds(60)))
            << failure();
        finish();
        EXPECT_EQ(model->summary().repositoryID, id);
        const auto problem = model->reopenProblem(newest);
        ASSERT_TRUE(problem);
        EXPECT_THAT(*problem, HasSubstr(c.problem));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0], Notifications::Event::backupNotOpened(*problem));

        // Its daily backup runs the next day.
        const std::size_t before = model->summary().snapshots.size();
        clock.set(clock.now().addingTimeInterval(86'400));
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), before + 1);
        EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
        remembered.forget(newestID);
        ASSERT_EQ(remembered.all().size(), 2u);
    }
    keyring->forget(newestID);
    keyring->forget(older.repositoryID);
}

// A server's address typed where the backup's folder goes is never taken for a folder:
// the create form refuses it with a sentence, the open form brings up the server sheet
// with the address in it, and an address that reaches the model anyway is refused there.
// No folder is made anywhere a path cut from the address could lead.
TEST_F(StartingAgainTest, AnAddressTypedAsTheBackupsFolderIsNeverMadeIntoOne) {
    const auto entriesOf = [](const fs::path& where) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const char* home = std::getenv("HOME");
    const std::vector<fs::path> places = {fs::current_path(), folder.path(),
                                          home ? fs::path(home) : fs::current_path()};
    std::vector<std::vector<std::string>> before;
    for (const auto& where : places)
        before.push_back(entriesOf(where));
    const auto nothingMade = [&] {
        for (std::size_t index = 0; index < places.size(); ++index)
            EXPECT_EQ(entriesOf(places[index]), before[index]) << places[index];
    };

    const std::string addresses[] = {
        "http://127.0.0.1:8080/dav/b", " https://dav.example.net/b/", "s3://bucket/backups",
        "davs://dav.example.net/b",    "webdav://nas.local/b",        "smb://nas.local/share",
        "HTTP:/127.0.0.1/dav/b",       "sftp://ann@host/backups",     "x-custom+dav.2://place",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        // Nor is a copy placed at it.
        model->addLocation(address);
        finish();
        ASSERT_TRUE(model->locations().lastMessage());
        EXPECT_THAT(*model->locations().lastMessage(), HasSubstr("server's address, not a folder"));
        EXPECT_EQ(model->locations().locations().size(), 1u);
        EXPECT_THAT(views::CreateForm::blocker({"Documents"}, address, {}).value_or(""),
                    HasSubstr("server's address, not a folder"));
        model->createBackup(address, folder / "Documents");
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
        EXPECT_THAT(model->phase().failure(), HasSubstr("server's address, not a folder"));
        model->setOpenTarget(model::OpenTarget::folder());
        model->setRepositoryPath(address);
        model->setRecoveryKey(made.recoveryKey);
        model->open();
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::failed);
        EXPECT_THAT(model->phase().failure(), HasSubstr("server's address, not a folder"));
    }
    // Folders whose names only look a little like addresses are still folders.
    for (const std::string& path :
         {std::string("Backups: 2024"), std::string(folder / "b:c//d"), std::string("~/dav")})
        EXPECT_EQ(views::CreateForm::blocker({"Documents"}, path, {}), std::nullopt) << path;
    nothingMade();

    // The first start on this computer: the create form, with the address typed into it.
    remembered.forget(id);
    keyring->forget(id);
    // Its home holds Documents, which the form offers to protect.
    homeFolder = folder.path();
    startAgain(false);
    settleEvents();
    ASSERT_TRUE(showing("createForm"));
    auto* location = qobject_cast<QLineEdit*>(find("locationField"));
    ASSERT_NE(location, nullptr);
    location->setText(QStringLiteral("http://127.0.0.1:8080/dav/b"));
    Q_EMIT location->textEdited(location->text());
    auto* documents = qobject_cast<QCheckBox*>(find("suggestion:Documents"));
    ASSERT_NE(documents, nullptr);
    if (!documents->isChecked()) documents->click();
    settleEvents();
    ASSERT_FALSE(model->suggested().empty());
    EXPECT_FALSE(find("createBackupButton")->isEnabled());
    const auto* blocker = qobject_cast<QLabel*>(find("createBlocker"));
    ASSERT_NE(blocker, nullptr);
    EXPECT_TRUE(blocker->isVisible());
    EXPECT_THAT(blocker->text().toStdString(), HasSubstr("server's address, not a folder"));
    // Return does nothing either.
    QTest::keyClick(location, Qt::Key_Return);
    finish();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);

    // The open form: a web address brings up the server sheet with it filled in.
    click("alreadyHaveButton");
    ASSERT_TRUE(showing("openForm"));
    auto* field = qobject_cast<QLineEdit*>(find("openFolderField"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("davs://dav.example.net/b"));
    Q_EMIT field->textEdited(field->text());
    click("openBackupButton");
    auto* sheet = shell->mainWindow().findChild<QDialog*>(QStringLiteral("openRemoteSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    auto* endpoint = sheet->findChild<QLineEdit*>(QStringLiteral("endpointField"));
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->text(), QStringLiteral("https://dav.example.net/b"));
    sheet->reject();
    settleEvents();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::closed);
    nothingMade();
}

// The real program, quitting while the start's opening of its backup waits on a server
// that took the connection and answers nothing (held for up to a minute): a start
// meanwhile comes up as the instance at once and answers the next start, where it used
// to end unseen and leave no backup to run that day. Through the program's own keyring
// (this session's), which holds the backup's key and the server's login.
TEST_F(StartingAgainTest, AStartWhileTheLastOneIsStillEndingRunsAsTheInstance) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> taken;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* connection = silent.nextPendingConnection())
            taken.push_back(connection);
    });
    const fs::path home = folder / "home";
    fs::create_directories(home / "Documents");
    fs::permissions(home, fs::perms::owner_all);
    // A home inside a folder anyone may write in is no home of the account's alone: the
    // program would find no folder for its claim there.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    const auto target = model::OpenTarget::webdav(
        {WebDAVDestination::Configuration{
             "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/b/"},
         "ann", "secret"});
    FileUserDefaults programSettings((home / "config/tandrel").string());
    programSettings.set("sawOnboarding", true);
    RememberedBackups(programSettings)
        .remember({id, "b", (home / "Documents").string(), clock.now(), std::nullopt, std::nullopt,
                   std::nullopt, model::ServerBackups::place(target)});
    KeyringSecretStore programKeyring{std::string(KeyringSecretStore::applicationService)};
    programKeyring.save(made.recoveryKey, id);
    ASSERT_TRUE(model::ServerBackups::keepLogin(target, programKeyring));
    struct Forgotten {
        KeyringSecretStore& keyring;
        const std::string& id;
        const model::OpenTarget& target;
        ~Forgotten() {
            keyring.forget(id);
            model::ServerBackups::forgetLogin({id,
                                               "b",
                                               {},
                                               {},
                                               std::nullopt,
                                               std::nullopt,
                                               std::nullopt,
                                               model::ServerBackups::place(target)},
                                              keyring);
        }
    } forgotten{programKeyring, id, target};

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               QString::fromStdString((home / "config").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.string()));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QString::fromStdString(KeyringSession::shared().address));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromLatin1(noBus));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString socket = instanceSocketIn(QString::fromStdString((home / "tandrel").string()));
    const auto start = [&](QProcess& program) {
        program.setProcessEnvironment(env);
        program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(60000));
    };
    struct Ended {
        std::vector<QProcess*> programs;
        ~Ended() {
            for (QProcess* program : programs) {
                if (program->state() == QProcess::NotRunning) continue;
                program->kill();
                program->waitForFinished(60000);
            }
        }
    };
    QProcess first;
    QProcess second;
    QProcess third;
    Ended ended{{&first, &second, &third}};

    start(first);
    // Up, and its opening waits on the server.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket) && !taken.empty(); },
                          std::chrono::seconds(120)))
        << first.readAllStandardError().toStdString();
    // The process that answers at the socket. Asked of the socket itself, not told by
    // its file: the first's file goes before the second makes its own, which may then
    // get the same inode.
    const auto listening = [&]() -> qint64 {
        QLocalSocket asked;
        asked.connectToServer(socket);
        if (!asked.waitForConnected(1000)) return 0;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        return ::getsockopt(static_cast<int>(asked.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                            &credentials, &length) == 0
                   ? credentials.pid
                   : 0;
    };
    ASSERT_EQ(listening(), first.processId());
    // Quitting, as at a session's end: it ends only once the opening gave up.
    const auto quitAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);

    start(second);
    // Up once a socket of its own is there; a start that ends unseen ends first.
    ASSERT_TRUE(waitUntil(
        [&] { return listening() == second.processId() || second.state() != QProcess::Running; },
        std::chrono::seconds(120)));
    ASSERT_EQ(second.state(), QProcess::Running)
        << "the start ended (" << second.exitCode()
        << ") while the last one was still ending: " << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    // It is the instance: a third start is answered by it, and ends at once.
    start(third);
    ASSERT_TRUE(third.waitForFinished(60000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    EXPECT_EQ(second.state(), QProcess::Running);

    // Ended once the server lets go of what it holds, whoever asked it meanwhile.
    const auto endedOnceTheServerLetsGo = [&](const QProcess& program) {
        return waitUntil(
            [&] {
                for (QTcpSocket* connection : taken)
                    connection->abort();
                return program.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(120));
    };
    // Once the server lets go, the first ends as it should, and the second runs on.
    ASSERT_TRUE(endedOnceTheServerLetsGo(first));
    std::cerr << "the first took "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count()
              << " s to end\n";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(socket));
    // Its own opening may wait on the server too: let that go as well.
    second.terminate();
    ASSERT_TRUE(endedOnceTheServerLetsGo(second));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
}

// A start while the last program is still ending, its copy update hung after its backup
// (held before it copies, the backup's writer lock still held): the start's due backup
// does not run beside it. It waits, saying that another Tandrel on this computer is still
// writing, perhaps one that is quitting, and runs by itself at the minute after the copy
// update ended. The same where no runtime folder is named and another account made the
// temporary folder's "tandrel-<uid>" first, open to all.
TEST_F(StartingAgainTest, AStartWhileTheLastOneEndsInAHungCopyUpdateLeavesItsDueBackupWaiting) {
    const struct {
        const char* name;
        bool runtimeFolder;
    } cases[] = {{"the session names a runtime folder", true},
                 {"no runtime folder, and another account made tandrel-<uid> first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedEnvironment> noRuntime;
        std::optional<ScopedEnvironment> temporary;
        std::optional<ScopedEnvironment> ownHome;
        if (!c.runtimeFolder) {
            const fs::path shared = folder / "shared";
            const fs::path taken = shared / ("tandrel-" + std::to_string(::geteuid()));
            fs::create_directories(taken);
            fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
            fs::permissions(taken, fs::perms::all);
            constexpr uid_t other = 65534;
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(taken.c_str(), other, other), 0);
            }
            const fs::path home = folder / "home";
            fs::create_directories(home);
            fs::permissions(home, fs::perms::owner_all);
            // A home inside a folder anyone may write in is no home of the account's alone.
            fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
            noRuntime.emplace("XDG_RUNTIME_DIR", "");
            temporary.emplace("TMPDIR", shared.string());
            ownHome.emplace("HOME", home.string());
        }

        // The program before: a copy of its backup, and a due backup whose copy update
        // hangs once the backup is kept.
        const std::string copy =
            folder / (std::string("Copies/") + (c.runtimeFolder ? "one" : "two"));
        model->addLocation(copy);
        finish();
        ASSERT_TRUE(waitUntil(
            [&] { return model->locations().running() == 0 && !model->locations().isWorking(); },
            workEndsWithin));
        std::promise<void> hangEnds;
        const auto goOn = hangEnds.get_future().share();
        std::atomic<bool> hanging = false;
        model->locations().services().beforeCopying = [&hanging, goOn](const UUID&) {
            hanging = true;
            goOn.wait_for(workEndsWithin);
        };
        clock.set(clock.now().addingTimeInterval(86'400));
        model->startBackup();
        ASSERT_TRUE(waitUntil([&] { return hanging.load(); }, workEndsWithin));
        const std::size_t kept = model->summary().snapshots.size();
        // It quits, as at a session's end: the window goes, and the program ends only
        // once its copy update does.
        shell.reset();
        model->endStarting();
        std::unique_ptr<model::ProtectionModel> ending = std::move(model);
        struct LetGo {
            std::promise<void>& hang;
            bool done = false;
            void operator()() {
                if (!done) hang.set_value();
                done = true;
            }
            ~LetGo() { (*this)(); }
        } letGo{hangEnds};

        // The start meanwhile, a day later: its backup is due and waits.
        clock.set(clock.now().addingTimeInterval(86'400));
        beginStartAgain(false);
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), kept)
            << "a backup ran beside the copy update of the program still ending";
        EXPECT_TRUE(model->backupWaitsForLock());
        EXPECT_EQ(model->lockWarning(),
                  "Another Tandrel on this computer is still writing to this backup, perhaps one "
                  "that is quitting. Two writing at the same time can damage it, so this one is "
                  "waiting. It will start on its own when the other finishes.");
        EXPECT_TRUE(ending->work().hasTask());

        // The copy update ends, and with it the program before; at the next minute the
        // waiting backup runs.
        letGo();
        ASSERT_TRUE(waitUntil([&] { return !ending->work().hasTask(); }, workEndsWithin));
        ending.reset();
        minutePasses();
        EXPECT_EQ(model->summary().snapshots.size(), kept + 1);
        EXPECT_FALSE(model->backupWaitsForLock());
        EXPECT_EQ(model->lockWarning(), std::nullopt);
        EXPECT_EQ(model->timing().schedule().lastFailure, std::nullopt);
    }
}

// Forget takes the backup's settings and the logins of its copies with its last place:
// nothing of it stays in the settings, and a copy's login another backup's copy takes
// stays. While another place of the same backup is listed, its key, settings and copies'
// logins stay, and that place still opens.
TEST_F(StartingAgainTest, ForgettingTheLastPlaceTakesItsSettingsAndOnlyItsOwnCopiesLogins) {
    const RememberedBackup entry = remembered.all().front();
    const json ownCopy = {{"path", "copy at dav.example.net"},
                          {"webdav", {{"root", "https://dav.example.net/copy/"}}}};
    const json sharedCopy = {{"path", "shared at dav.example.net"},
                             {"webdav", {{"root", "https://dav.example.net/shared/"}}}};
    defaults.set("locations." + id, json::array({ownCopy, sharedCopy}));
    const std::string ownLogin =
        WebDAVDestination::Configuration{"https://dav.example.net/copy/"}.accountKey();
    const std::string sharedLogin =
        WebDAVDestination::Configuration{"https://dav.example.net/shared/"}.accountKey();
    applicationSecrets.save("ann\nown", ownLogin);
    applicationSecrets.save("ann\nshared", sharedLogin);
    // Another backup whose copy is at the shared place.
    const std::string otherID(64, 'b');
    remembered.remember({otherID, folder / "Other", folder / "Documents", clock.now(), std::nullopt,
                         std::nullopt, std::nullopt});
    defaults.set("locations." + otherID, json::array({sharedCopy}));
    // A second place of the same backup.
    const fs::path second = folder / "Second/Tandrel";
    fs::create_directories(second.parent_path());
    fs::copy(made.path, second, fs::copy_options::recursive);
    RememberedBackup secondEntry = entry;
    secondEntry.path = second.string();
    secondEntry.volume.reset();
    secondEntry.backupBookmark.reset();
    remembered.remember(secondEntry);
    const auto settingsOf = [&](const std::string& repositoryID) {
        std::vector<std::string> found;
        for (const std::string& key : defaults.keys())
            if (key.find(repositoryID) != std::string::npos ||
                defaults.value(key)->dump().find(repositoryID) != std::string::npos)
                found.push_back(key);
        return found;
    };
    const auto before = settingsOf(id);
    ASSERT_GT(before.size(), 2u);

    startAgain(false);
    model->forgetRemembered(entry);
    finish();
    EXPECT_EQ(settingsOf(id), before);
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    EXPECT_EQ(applicationSecrets.secret(ownLogin), "ann\nown");
    model->openRemembered(remembered.all().front().repositoryID == id ? remembered.all().front()
                                                                      : remembered.all().back());
    finish();
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    EXPECT_EQ(model->repositoryPath(), second.string());

    // Forgotten from the list of a start that has opened nothing (the row is offered
    // while no backup is open).
    shell.reset();
    finish();
    model = quietModel(homeFolder);
    for (const RememberedBackup& listed : remembered.all())
        if (listed.repositoryID == id) model->forgetRemembered(listed);
    finish();
    EXPECT_THAT(settingsOf(id), ::testing::ElementsAre()) << json(settingsOf(id)).dump();
    EXPECT_EQ(keyring->secret(id), std::nullopt);
    EXPECT_EQ(applicationSecrets.secret(ownLogin), std::nullopt);
    EXPECT_EQ(applicationSecrets.secret(sharedLogin), "ann\nshared");
    EXPECT_TRUE(defaults.value("locations." + otherID));
    EXPECT_TRUE(remembered.contains(otherID));
}

using Removal = model::ForgottenKeys::Removal;

class ForgottenKeysTest : public StartingAgainTest {
protected:
    void SetUp() override {
        StartingAgainTest::SetUp();
        if (IsSkipped()) return;
        // A copy of the backup on a server, its login in the same keyring, as in the program.
        defaults.set("locations." + id, json::array({copy}));
        keyring->save("ann\nown", copyLogin);
        modelApplicationSecrets = &*keyring;
    }
    void TearDown() override {
        StartingAgainTest::TearDown();
        if (keyring) keyring->forget(copyLogin);
    }
    std::vector<Removal> owed() const { return model::ForgottenKeys::owed(defaults); }
    std::string said() const {
        const auto* label = qobject_cast<QLabel*>(find("forgottenKeysSentence"));
        return label != nullptr && label->isVisible() ? label->text().toStdString() : std::string();
    }

    const json copy = {{"path", "copy at dav.example.net"},
                       {"webdav", {{"root", "https://dav.example.net/copy/"}}}};
    const std::string copyLogin =
        WebDAVDestination::Configuration{"https://dav.example.net/copy/"}.accountKey();
};

constexpr const char* lockedSentence =
    "This computer's keyring is locked, so the key of the forgotten backup stays in it for now. "
    "Tandrel removes it once the keyring is unlocked.";

// Forgotten while the keyring is locked: the key and the copy's login stay in it, owed in
// the settings and said in the window, and no unlock window comes up, neither then nor
// at the passes after. Unlocked from outside, the next pass removes them and the sentence
// goes.
TEST_F(ForgottenKeysTest, ALockedKeyringKeepsWhatForgetTakesOwedAndSaidUntilItIsUnlocked) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    const RememberedBackup entry = remembered.all().front();
    ASSERT_TRUE(session.setLocked(true));
    const KeyringSession::CountedPrompts prompts(session);
    ASSERT_TRUE(prompts.holding());
    startAgainAtTheRow();

    model->forgetRemembered(entry);
    finish();
    settleEvents();
    EXPECT_FALSE(remembered.contains(id));
    EXPECT_THAT(owed(),
                ::testing::UnorderedElementsAre(Removal{Removal::Of::key, id},
                                                Removal{Removal::Of::copyLogin, copyLogin}));
    EXPECT_EQ(model->forgottenKeysWaiting(), lockedSentence);
    EXPECT_EQ(said(), lockedSentence);
    // Never a secret in the settings.
    EXPECT_THAT(defaults.value(model::ForgottenKeys::recordKey).value_or(json()).dump(),
                Not(HasSubstr(made.recoveryKey)));
    minutePasses();
    settleEvents();
    EXPECT_EQ(prompts.shown(), 0);
    EXPECT_EQ(said(), lockedSentence);

    ASSERT_TRUE(session.setLocked(false));
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    EXPECT_EQ(keyring->secret(copyLogin), "ann\nown");
    minutePasses();
    settleEvents();
    EXPECT_EQ(keyring->secret(id), std::nullopt);
    EXPECT_EQ(keyring->secret(copyLogin), std::nullopt);
    EXPECT_EQ(defaults.value(model::ForgottenKeys::recordKey), std::nullopt);
    EXPECT_EQ(model->forgottenKeysWaiting(), std::nullopt);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(prompts.shown(), 0);
}

// A quit while the removal still waits on a keyring that does not answer: the next start
// removes what is owed, and nothing is said then.
TEST_F(ForgottenKeysTest, AQuitBeforeTheKeyringAnsweredLeavesTheRemovalToTheNextStart) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    const RememberedBackup entry = remembered.all().front();
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    ASSERT_TRUE(session.setSilent(true));
    model->forgetRemembered(entry);
    EXPECT_LT(quit(), std::chrono::seconds(5));
    ASSERT_TRUE(session.setSilent(false));
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    EXPECT_EQ(keyring->secret(copyLogin), "ann\nown");
    EXPECT_EQ(owed().size(), 2u);

    model = quietModel(homeFolder);
    startAgain(false);
    finish();
    settleEvents();
    EXPECT_EQ(keyring->secret(id), std::nullopt);
    EXPECT_EQ(keyring->secret(copyLogin), std::nullopt);
    EXPECT_EQ(owed(), std::vector<Removal>());
    EXPECT_EQ(model->forgottenKeysWaiting(), std::nullopt);
}

// What the record owes is weighed against what is remembered when it is removed: a backup
// remembered again since keeps its key, and a login a remembered backup's copy takes now
// stays. Entries that cannot be read, whatever they hold, cost only themselves, and a
// record that is no list stops nothing.
TEST_F(ForgottenKeysTest, WhatIsRememberedAgainStaysAndABrokenRecordCostsOnlyItself) {
    const KeyringSession& session = KeyringSession::shared();
    const KeyringRestored restored{session};
    const RememberedBackup entry = remembered.all().front();
    // Forgotten while locked, then opened again before the keyring is unlocked.
    ASSERT_TRUE(session.setLocked(true));
    startAgainAtTheRow();
    model->forgetRemembered(entry);
    finish();
    ASSERT_EQ(owed().size(), 2u);
    remembered.remember(entry);
    defaults.set("locations." + id, json::array({copy}));
    ASSERT_TRUE(session.setLocked(false));
    minutePasses();
    settleEvents();
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    EXPECT_EQ(keyring->secret(copyLogin), "ann\nown");
    EXPECT_EQ(owed(), std::vector<Removal>());
    EXPECT_EQ(model->forgottenKeysWaiting(), std::nullopt);

    // Records left by another run: broken entries beside a stale one naming the remembered
    // backup and one naming a login nothing takes.
    const std::string unused = "webdav:dav.example.net/unused/";
    keyring->save("ann\nunused", unused);
    const json stale = {{"of", "key"}, {"account", id}};
    const json good = {{"of", "copyLogin"}, {"account", unused}};
    const json broken = json::array({"text",
                                     42,
                                     {{"of", "key"}},
                                     {{"account", unused}},
                                     {{"of", "key"}, {"account", 7}},
                                     {{"of", "secret"}, {"account", unused}},
                                     {{"of", "key"}, {"account", ""}},
                                     {{"of", "key"}, {"account", std::string(100'000, 'a')}},
                                     json::array({"key", id})});
    json record = broken;
    record.insert(record.begin() + 3, good);
    record.push_back(stale);
    defaults.set(model::ForgottenKeys::recordKey, record);
    startAgain(false);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    finish();
    EXPECT_EQ(keyring->secret(unused), std::nullopt);
    EXPECT_EQ(keyring->secret(id), made.recoveryKey);
    // Counted, not printed: the record holds a huge entry.
    EXPECT_EQ(defaults.value(model::ForgottenKeys::recordKey).value_or(json()).size(), 0u);

    // No list at all: the start goes on, and the next Forget writes a list in its place.
    for (const json& notAList : {json("forgottenKeys"), json{{"of", "key"}}, json(3.5)}) {
        SCOPED_TRACE(notAList.dump());
        defaults.set(model::ForgottenKeys::recordKey, notAList);
        startAgain(false);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
        finish();
        EXPECT_EQ(keyring->secret(id), made.recoveryKey);
        EXPECT_EQ(model->forgottenKeysWaiting(), std::nullopt);
        const Removal next{Removal::Of::login, unused};
        ASSERT_TRUE(model::ForgottenKeys::owe(defaults, {next}));
        EXPECT_EQ(owed(), std::vector<Removal>{next});
        defaults.set(model::ForgottenKeys::recordKey, nullptr);
    }

    // However often Forget meets a locked keyring, the record stays bounded, newest kept.
    std::vector<Removal> many;
    for (std::size_t index = 0; index < model::ForgottenKeys::maximumCount + 50; ++index)
        many.push_back({Removal::Of::copyLogin, "webdav:dav.example.net/" + std::to_string(index)});
    ASSERT_TRUE(model::ForgottenKeys::owe(defaults, many));
    ASSERT_TRUE(model::ForgottenKeys::owe(defaults, {many.back()}));
    const auto kept = owed();
    ASSERT_EQ(kept.size(), model::ForgottenKeys::maximumCount);
    EXPECT_EQ(kept.front(), many[50]);
    EXPECT_EQ(kept.back(), many.back());
    defaults.set(model::ForgottenKeys::recordKey, nullptr);
}

}  // namespace
}  // namespace tandrel::testing::startingAgainTests
