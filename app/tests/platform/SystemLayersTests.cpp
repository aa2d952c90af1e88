/*
 * Checks the platform helpers that touch the clipboard, wait on a timer and manage the login
 * entry. The clipboard tests share the application's one clipboard and run the scheduled clearing
 * by hand, so no test waits the real two minutes. The timer test runs in real time and has to let
 * events be processed before it counts. The login tests build a small tree of config and data
 * folders under a temporary root, then compare the reported state with the files they wrote there.
 */
#include "app/platform/BoottimeTimer.hpp"
#include "app/platform/LaunchAtLogin.hpp"
#include "app/platform/SecretClipboard.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tandrel::systemLayersTests {
namespace {

namespace fs = std::filesystem;
using namespace qtplatform;

// Keeps the clearing the pasteboard schedules, to run it when the test says 120 s passed.
struct ManualScheduler {
    std::chrono::milliseconds interval{};
    // Holds one action only: a second copy through the same scheduler would overwrite the first,
    // so each copy in these tests gets a scheduler of its own. It is empty until a copy has
    // scheduled something, and calling it then throws.
    std::function<void()> action;
    // The returned function keeps a pointer to this object, which must therefore stay in place and
    // outlive every use of it. The QObject argument is ignored, so the action runs whatever became
    // of that object.
    SecretClipboard::Scheduler scheduler() {
        return [this](std::chrono::milliseconds wait, QObject*, std::function<void()> then) {
            interval = wait;
            action = std::move(then);
        };
    }
};

TEST(SecretClipboard, CopiesWithTheConcealmentHintsAndClearsAfter120Seconds) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ManualScheduler later;
    SecretClipboard::copy(QStringLiteral("ABCDE-FGHJK"), clipboard, later.scheduler());
    // The clipboard owns this data and may drop it when its content changes, so everything read
    // through the pointer is checked before the clearing runs.
    const QMimeData* item = clipboard->mimeData();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("ABCDE-FGHJK"));
    EXPECT_TRUE(item->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));
    // For this format its presence is the mark and the data stays empty; the other hint carries a
    // word.
    EXPECT_TRUE(item->data(QStringLiteral("org.nspasteboard.ConcealedType")).isEmpty());
    EXPECT_EQ(item->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
    EXPECT_EQ(later.interval, std::chrono::seconds(120));

    later.action();
    EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST(SecretClipboard, SomethingCopiedMeanwhileStays) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ManualScheduler first;
    SecretClipboard::copy(QStringLiteral("FIRST-KEY"), clipboard, first.scheduler());
    // Replaces the key before its clearing runs, so the clearing has to notice that the clipboard
    // no longer holds what it put there.
    clipboard->setText(QStringLiteral("a shopping list"));
    first.action();
    EXPECT_EQ(clipboard->text(), QStringLiteral("a shopping list"));

    // A second copy of a key is cleared by its own wait, not by the first one's.
    ManualScheduler second;
    SecretClipboard::copy(QStringLiteral("SECOND-KEY"), clipboard, second.scheduler());
    ManualScheduler third;
    SecretClipboard::copy(QStringLiteral("THIRD-KEY"), clipboard, third.scheduler());
    second.action();
    EXPECT_EQ(clipboard->text(), QStringLiteral("THIRD-KEY"));
    third.action();
    EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST(BoottimeTimer, FiresOnceAfterItsInterval) {
    BoottimeTimer timer;
    int fired = 0;
    QObject::connect(&timer, &BoottimeTimer::timeout, [&fired] { ++fired; });
    timer.start(std::chrono::milliseconds(30));
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(testing::waitUntil([&] { return fired == 1; }));
    // Over three times the interval: a timer that repeated would have raised the count by now.
    testing::settle(std::chrono::milliseconds(100));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());

    // The same timer is started again after it fired, then stopped before any event is processed,
    // so the count has to stay at 1.
    timer.start(std::chrono::milliseconds(30));
    timer.stop();
    testing::settle(std::chrono::milliseconds(100));
    EXPECT_EQ(fired, 1);

    bool ran = false;
    auto* owner = new QObject;
    BoottimeTimer::singleShot(std::chrono::milliseconds(10), owner, [&ran] { ran = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return ran; }));
    delete owner;
    bool late = false;
    auto* gone = new QObject;
    BoottimeTimer::singleShot(std::chrono::milliseconds(10), gone, [&late] { late = true; });
    delete gone;  // the owner went first: nothing runs
    testing::settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(late);
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    // Makes the application count as installed: a desktop file named after the id in places(),
    // whose Exec starts the same program. The trailing %U must not spoil that match.
    void install() {
        fs::create_directories(root / "share/applications");
        std::ofstream(root / "share/applications/app.example.Tandrel.desktop")
            << "[Desktop Entry]\nName=Tandrel\nExec=/bin/true %U\n";
    }
    // The order of the two data folders matters: home-share is searched before share. The program
    // is /bin/true, which has to exist on the machine running the tests.
    LaunchAtLogin::Places places() const {
        return {root / "config",
                {root / "home-share", root / "share"},
                "/bin/true",
                "app.example.Tandrel"};
    }
    // Gives an empty string when there is no entry, so a search in it fails instead of crashing.
    std::string entryText() const {
        std::ifstream file(LaunchAtLogin::autostartEntry(places()));
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    }
    TemporaryFolder root;
};

TEST_F(LaunchAtLoginTest, OnlyAnInstalledApplicationCanOpenAtLogin) {
    const auto unavailable = LaunchAtLoginState::unavailable(
        "Opening at login needs the installed app. A build run from the command line cannot do "
        "it.");
    EXPECT_EQ(LaunchAtLogin::state(places()), unavailable);
    EXPECT_EQ(
        LaunchAtLogin::set(true, places()),
        LaunchAtLoginState::unavailable("Install the Tandrel package to have it open at login."));
    EXPECT_FALSE(fs::exists(LaunchAtLogin::autostartEntry(places())));
    // An autostart entry alone does not make an installed application.
    fs::create_directories(root / "config/autostart");
    std::ofstream(LaunchAtLogin::autostartEntry(places())) << "[Desktop Entry]\nExec=/bin/true\n";
    EXPECT_EQ(LaunchAtLogin::state(places()), unavailable);
    // Nor does a desktop file that starts another copy of the program (a build run
    // from its folder while the package is installed), or none at all; the first
    // file by the name is the one that counts.
    fs::remove(LaunchAtLogin::autostartEntry(places()));
    fs::create_directories(root / "share/applications");
    fs::create_directories(root / "home-share/applications");
    // In turn: another program, no Exec line, and a missing program whose file name alone would
    // match.
    for (const char* text : {"[Desktop Entry]\nExec=/bin/false\n", "[Desktop Entry]\nName=T\n",
                             "[Desktop Entry]\nExec=\"/nonexistent/true\"\n"}) {
        std::ofstream(root / "share/applications/app.example.Tandrel.desktop") << text;
        EXPECT_EQ(LaunchAtLogin::state(places()), unavailable) << text;
    }
    std::ofstream(root / "share/applications/app.example.Tandrel.desktop")
        << "[Desktop Entry]\nExec=true\n";
    EXPECT_EQ(LaunchAtLogin::state(places()), LaunchAtLoginState::off());
    // This file hides the good one in share, so the state falls from off back to unavailable.
    std::ofstream(root / "home-share/applications/app.example.Tandrel.desktop")
        << "[Desktop Entry]\nExec=/bin/false\n";
    EXPECT_EQ(LaunchAtLogin::state(places()), unavailable);
}

TEST_F(LaunchAtLoginTest, TheAutostartEntryFollowsTheSwitch) {
    install();
    EXPECT_EQ(LaunchAtLogin::state(places()), LaunchAtLoginState::off());
    EXPECT_EQ(LaunchAtLogin::set(true, places()), LaunchAtLoginState::enabled());
    // The line breaks on both sides pin the whole line, so extra arguments would fail the search.
    // install() makes no config folder, so switching on has to create it.
    EXPECT_NE(entryText().find("\nExec=\"/bin/true\" --opened-at-login\n"), std::string::npos)
        << entryText();
    EXPECT_EQ(LaunchAtLogin::state(places()), LaunchAtLoginState::enabled());
    EXPECT_EQ(LaunchAtLogin::set(false, places()), LaunchAtLoginState::off());
    EXPECT_FALSE(fs::exists(LaunchAtLogin::autostartEntry(places())));
    EXPECT_EQ(LaunchAtLogin::set(false, places()), LaunchAtLoginState::off());  // already off
}

TEST_F(LaunchAtLoginTest, HiddenOrBrokenEntriesAreNotEnabled) {
    install();
    fs::create_directories(root / "config/autostart");
    const std::string entry = LaunchAtLogin::autostartEntry(places());
    // The Exec line is good here, so Hidden=true alone turns the entry off.
    std::ofstream(entry) << "[Desktop Entry]\nExec=/bin/true --opened-at-login\nHidden=true\n";
    EXPECT_EQ(LaunchAtLogin::state(places()), LaunchAtLoginState::off());
    std::ofstream(entry) << "[Desktop Entry]\nExec=\"/nonexistent/tandrel\" --opened-at-login\n";
    EXPECT_EQ(LaunchAtLogin::state(places()), LaunchAtLoginState::off());
    std::ofstream(entry) << "[Desktop Entry]\nExec=true --opened-at-login\n";
    EXPECT_EQ(LaunchAtLogin::state(places()), LaunchAtLoginState::enabled());
}

TEST_F(LaunchAtLoginTest, AFailedChangeOfAnInstalledApplicationSaysWhy) {
    install();
    // A plain file by this name keeps the autostart folder from being created, whatever rights the
    // user running the tests has.
    std::ofstream(root / "config") << "a file where the folder should be";
    const auto state = LaunchAtLogin::set(true, places());
    ASSERT_EQ(state.kind(), LaunchAtLoginState::Kind::unavailable);
    EXPECT_TRUE(state.reason().starts_with("The startup application could not be changed: "))
        << state.reason();
}

TEST(LaunchAtLogin, ExecLinesAreQuoted) {
    EXPECT_EQ(LaunchAtLogin::execLine("/usr/bin/tandrel"),
              "\"/usr/bin/tandrel\" --opened-at-login");
    // The dollar sign is escaped twice: quoting makes it \$, then the desktop file's own string
    // escaping doubles the backslash to give \\$. The space needs nothing beyond the quotes.
    EXPECT_EQ(LaunchAtLogin::execLine("/opt/My Apps/tan$drel"),
              "\"/opt/My Apps/tan\\\\$drel\" --opened-at-login");
    // A single percent sign would start a field code such as %U, so it is doubled: 100% becomes
    // 100%%.
    EXPECT_EQ(LaunchAtLogin::execLine("/opt/100%/t"), "\"/opt/100%%/t\" --opened-at-login");
}

}  // namespace
}  // namespace tandrel::systemLayersTests
