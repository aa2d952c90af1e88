// The shell's pieces: the command line, the folder diagnostic, window geometry, the
// main window on a real (offscreen) screen, one instance per user, and the program
// started end to end.
#include "app/shell/CommandLine.hpp"
#include "app/shell/FolderAccessCheck.hpp"
#include "app/shell/QuitOnClose.hpp"
#include "app/shell/Shell.hpp"
#include "app/shell/SingleInstance.hpp"
#include "app/tests/support/BackupsFixture.hpp"
#include "app/tests/support/InstanceSocket.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/VerticalScroll.hpp"
#include "app/ui/window/MainWindow.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "app/ui/window/WindowGeometry.hpp"
#include "app/ui/window/WindowMemory.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ScopedEnvironment.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace tandrel::testing::shellTests {
namespace {

namespace CommandLine = shell::CommandLine;
namespace WindowGeometry = shell::WindowGeometry;

const std::string notInstalled =
    "Opening at login needs the installed app. A build run from the command line cannot do it.";

TEST(CommandLineTest, theLoginStatusReportHasItsFourLines) {
    struct Case {
        CommandLine::LoginStatus status;
        std::string report;
    };
    const std::vector<Case> cases{
        {{LaunchAtLoginState::enabled(), 1, "/usr/bin/tandrel", "app.tandrel.Tandrel"},
         "launch at login: enabled\nraw status: 1\nbundle: /usr/bin/tandrel\nid: "
         "app.tandrel.Tandrel\n"},
        {{LaunchAtLoginState::off(), 0, "/opt/t", "x"},
         "launch at login: off\nraw status: 0\nbundle: /opt/t\nid: x\n"},
        {{LaunchAtLoginState::unavailable(notInstalled), 0, "/build/Tandrel", std::nullopt},
         "launch at login: unavailable(\"" + notInstalled +
             "\")\nraw status: 0\nbundle: /build/Tandrel\nid: none\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_TRUE(CommandLine::answerLoginStatus({"Tandrel", "--login-status"}, c.status, out));
        EXPECT_EQ(out.str(), c.report);
    }
}

TEST(CommandLineTest, theLoginStatusGoesIntoTheNamedFileAndNothingIsPrinted) {
    QTemporaryDir folder;
    const std::string file = folder.path().toStdString() + "/--status";  // whatever it looks like
    const CommandLine::LoginStatus status{LaunchAtLoginState::off(), 0, "/b", std::nullopt};
    std::ostringstream out;
    EXPECT_TRUE(CommandLine::answerLoginStatus({"T", "--login-status", file}, status, out));
    EXPECT_EQ(out.str(), "");
    QFile written(QString::fromStdString(file));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), CommandLine::loginStatusReport(status));
    // A file that cannot be written is passed over in silence.
    EXPECT_TRUE(
        CommandLine::answerLoginStatus({"T", "--login-status", "/nonexistent/dir/f"}, status, out));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(CommandLine::answerLoginStatus({"T", "--opened-at-login"}, status, out));
}

TEST(CommandLineTest, optionsAndItemsAreToldApart) {
    EXPECT_EQ(CommandLine::screenshotsFolder({"T", "--screenshots"}), std::nullopt);
    EXPECT_EQ(CommandLine::screenshotsFolder({"T", "--screenshots", "/tmp/s"}), "/tmp/s");
    EXPECT_EQ(CommandLine::screenshotsFolder({"T", "--screenshots", "/a", "--screenshots", "/b"}),
              "/a");
    EXPECT_EQ(CommandLine::openedItems({"T", "--folder-access", "/a", "/b"}),
              (CommandLine::Arguments{"/a", "/b"}));
    EXPECT_EQ(CommandLine::openedItems({"T", "--login-status", "out.txt"}),
              CommandLine::Arguments{});
}

TEST_F(ModelTest, theFolderDiagnosticRemembersAFolderAndReachesItAgain) {
    std::ostringstream nothing;
    shell::FolderAccessCheck::resolveAndUse(defaults, nothing);
    EXPECT_EQ(nothing.str(), "phase: resolve\nresult: nothing was remembered\n");

    // The folder lies in a parent of its own: in a shared temporary folder another
    // process's new folder may take the removed one's inode, and a remembered folder
    // renamed beside its place is found again by its inode.
    QTemporaryDir parent;
    const QString folderPath = parent.filePath("remembered");
    ASSERT_TRUE(QDir().mkdir(folderPath));
    QDir folder(folderPath);
    const std::string path = folderPath.toStdString();
    std::ostringstream first;
    shell::FolderAccessCheck::remember(path, defaults, first);
    EXPECT_EQ(first.str().rfind("phase: remember\nfolder: " + path + "\nbookmark: ", 0), 0u);
    EXPECT_NE(first.str().find(" bytes stored\nresult: remembered\n"), std::string::npos);

    std::ostringstream second;
    shell::FolderAccessCheck::resolveAndUse(defaults, second);
    EXPECT_EQ(second.str(),
              "phase: resolve\nunscoped write: allowed, so the sandbox is not restricting this "
              "folder\nfolder: " +
                  path + "\nstale: false\nwrote and read back: 31 bytes\nresult: reachable\n");
    EXPECT_TRUE(folder.isEmpty());  // the probes are gone

    ASSERT_TRUE(folder.removeRecursively());
    std::ostringstream gone;
    shell::FolderAccessCheck::resolveAndUse(defaults, gone);
    EXPECT_NE(gone.str().find("result: not reachable: "), std::string::npos);
}

TEST(WindowGeometryTest, aWindowIsFittedOntoTheAvailableArea) {
    const QRect area(0, 30, 1280, 770);  // a panel above
    struct Case {
        QRect frame;
        QRect fitted;
    };
    const std::vector<Case> cases{
        {{100, 100, 800, 500}, {100, 100, 800, 500}},  // inside: left alone
        {{100, 0, 800, 500}, {100, 30, 800, 500}},     // under the panel: moved down
        {{900, 500, 800, 500}, {480, 300, 800, 500}},  // off the bottom right
        {{-50, 100, 2000, 1000}, {0, 30, 1280, 770}},  // too large: shrunk
        {{200, 700, 600, 900}, {200, 30, 600, 770}},   // too tall: top kept within
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowGeometry::fitted(c.frame, area), c.fitted) << c.frame.x();
}

TEST(WindowGeometryTest, aResizeKeepsWithinTheScreenAndNeverLeavesContentAPointShort) {
    struct Case {
        QSize content, asked;
        std::optional<int> available;
        std::optional<QSize> result;
    };
    const std::vector<Case> cases{
        {{601, 401}, {600, 400}, 800, std::nullopt},     // a point larger: unchanged
        {{600, 400}, {600, 400}, 800, std::nullopt},     // as asked
        {{600, 400}, {601, 401}, 800, QSize(601, 401)},  // a point short would scroll: grows
        {{600, 400}, {600, 402}, 800, QSize(600, 402)},
        {{603, 400}, {600, 400}, 800, QSize(600, 400)},
        {{600, 400}, {700, 2000}, 800, QSize(700, 770)},  // the available height less 30 of chrome
        {{600, 400}, {700, 2000}, std::nullopt, QSize(700, 2000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowGeometry::resizedContent(c.content, c.asked, 30, c.available), c.result)
            << c.content.width() << "x" << c.content.height();
}

TEST(WindowGeometryTest, aGrowingWindowStaysInsideEveryScreenFromSmallToLarge) {
    // The welcome form's frame, placed as a window manager places it, grown to the open
    // backup's 980 by 680 and its chrome.
    const QSize openFrame(980 + 2, 680 + 60);
    for (const QSize screen : {QSize(640, 480), QSize(800, 600), QSize(1024, 768), QSize(1280, 800),
                               QSize(1366, 768), QSize(1440, 900)}) {
        const QRect available(0, 32, screen.width(), screen.height() - 32);  // a top panel
        for (const QPoint corner :
             {QPoint(0, 32), QPoint(100, 150), QPoint(screen.width() / 3, screen.height() / 4)}) {
            const QRect welcome = WindowGeometry::fitted(QRect(corner, QSize(642, 320)), available);
            const QRect grown = WindowGeometry::grown(welcome, openFrame, available);
            EXPECT_TRUE(available.contains(grown)) << screen.width() << "x" << screen.height()
                                                   << " from " << corner.x() << "," << corner.y();
            // As large as asked where the screen has room.
            EXPECT_EQ(grown.width(), std::min(openFrame.width(), available.width()));
            EXPECT_EQ(grown.height(), std::min(openFrame.height(), available.height()));
            // The corner stays where it can.
            if (available.contains(QRect(welcome.topLeft(), openFrame))) {
                EXPECT_EQ(grown.topLeft(), welcome.topLeft());
            }
        }
    }
}

TEST(WindowGeometryTest, theFirstWindowOpensCentredWithRoomToSpareOnEveryScreen) {
    // The welcome form's 640 by 660, a menu bar and the frame a manager may add.
    const QMargins chrome = WindowGeometry::chromeAllowance;
    const QSize frame = QSize(640, 660 + 24) +
                        QSize(chrome.left() + chrome.right(), chrome.top() + chrome.bottom());
    const int spare = WindowGeometry::firstSpare;
    for (const QSize screen : {QSize(640, 480), QSize(800, 600), QSize(1024, 768), QSize(1280, 800),
                               QSize(1366, 768), QSize(1440, 900)}) {
        for (const int panel : {0, 32}) {
            const QRect available(0, panel, screen.width(), screen.height() - panel);
            const QRect first = WindowGeometry::firstFrame(frame, available);
            const QString where = QStringLiteral("%1x%2 under a %3 panel")
                                      .arg(screen.width())
                                      .arg(screen.height())
                                      .arg(panel);
            EXPECT_TRUE(available.adjusted(spare, spare, -spare, -spare).contains(first))
                << where.toStdString();
            // As asked where the screen has room, else as large as the room.
            EXPECT_EQ(first.width(), std::min(frame.width(), available.width() - 2 * spare));
            EXPECT_EQ(first.height(), std::min(frame.height(), available.height() - 2 * spare));
            // Centred: the room left and right, and above and below, differ by a point at most.
            EXPECT_LE(
                std::abs((first.left() - available.left()) - (available.right() - first.right())),
                1)
                << where.toStdString();
            EXPECT_LE(
                std::abs((first.top() - available.top()) - (available.bottom() - first.bottom())),
                1)
                << where.toStdString();
        }
    }
}

TEST(WindowGeometryTest, aRememberedFrameIsReadBackAndAnythingElseIsNot) {
    const QRect frame(-20, 40, 980, 700);
    EXPECT_EQ(WindowGeometry::storedFrame(WindowGeometry::stored(frame)), frame);
    for (const char* text :
         {R"("x")", R"({"x":1,"y":2,"width":3})", R"({"x":1,"y":2,"width":0,"height":4})",
          R"({"x":1.5,"y":2,"width":3,"height":4})", R"({"x":1,"y":2,"width":3,"height":1e12})"})
        EXPECT_EQ(WindowGeometry::storedFrame(nlohmann::json::parse(text)), std::nullopt) << text;
}

TEST_F(ModelTest, theMainWindowKeepsItsMinimumAndFitsOntoTheScreenOnce) {
    auto model = makeModel();
    shell::MainWindow window(*model);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window.setGeometry(area.x() - 100, area.y() + 200, area.width() + 300, area.height() + 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFitted(); }, 60000));
    EXPECT_TRUE(area.contains(window.frameGeometry())) << area.width() << "x" << area.height();
    EXPECT_GE(window.centralWidget()->minimumSizeHint().width(), 560);
    EXPECT_GE(window.centralWidget()->minimumSizeHint().height(), 240);
    window.resize(100, 100);
    settleEvents();
    EXPECT_GE(window.centralWidget()->width(), 560);
    EXPECT_GE(window.centralWidget()->height(), 240);
    // Saved for a look.
    window.resize(640, 360);
    savePicture(&window, QStringLiteral("main-window"));
    // Fitted once: moving it off the screen later is left alone.
    window.move(area.right() - 10, area.y() + 10);
    settleEvents();
    EXPECT_FALSE(area.contains(window.frameGeometry()));
}

TEST_F(ModelTest, theFirstWindowOpensAtTheSizeItsScreenAskedCentredAndWithoutAScrollBar) {
    auto model = makeModel();
    model->setShowingOnboarding(false);
    shell::MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFitted(); }, 60000));
    settleEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int spare = WindowGeometry::firstSpare;
    // The welcome form's size, wholly inside the area with room on every side.
    EXPECT_EQ(window.centralWidget()->size(), QSize(640, 660));
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.adjusted(spare, spare, -spare, -spare).contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs((frame.left() - area.left()) - (area.right() - frame.right())), 1);
    EXPECT_LE(std::abs((frame.top() - area.top()) - (area.bottom() - frame.bottom())), 1);
    auto* page = window.findChild<views::VerticalScroll*>(QStringLiteral("welcomePage"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->fits());
    EXPECT_FALSE(page->verticalScrollBar()->isVisible());
}

TEST_F(ModelTest, theMainWindowReturnsWhereItWasLeft) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect left(area.x() + 30, area.y() + 40, 600, 380);
    {
        auto model = makeModel();
        shell::MainWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFitted(); }, 60000));
        window.setGeometry(left);
        settleEvents();
        window.close();
    }
    ASSERT_TRUE(defaults.value(std::string(shell::MainWindow::frameKey)));
    auto model = makeModel();
    shell::MainWindow again(*model);
    again.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.hasFitted(); }, 60000));
    settleEvents();
    EXPECT_EQ(again.geometry(), left);
}

TEST_F(BackupsTest, anOpenBackupsWindowComesBackWithThePaneAndSizeItWasLeftAt) {
    model->finishOnboarding();
    const auto made = create(folder / "Backups/Tandrel");
    openFolder(made.path, made.recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    QSize left;
    {
        shell::MainWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFitted(); }, 60000));
        window.content().state().set(&views::WindowState::pane,
                                     std::optional<views::Pane>(views::Pane::history()));
        window.resize(window.size() + QSize(-60, -50));
        settleEvents();
        left = window.centralWidget()->size();
        ASSERT_NE(left, QSize(980, 680));
        window.close();
    }
    ASSERT_EQ(views::WindowMemory::openSize(defaults), left);

    // The next start: the window first shows the setup screen, then the backup opens.
    model = quietModel();
    model->finishOnboarding();
    shell::MainWindow again(*model);
    again.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.hasFitted(); }, 60000));
    openFolder(made.path, made.recoveryKey);
    ASSERT_EQ(model->phase().kind(), model::Phase::Kind::open) << failure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.centralWidget()->size() == left; }, 60000))
        << again.centralWidget()->width() << "x" << again.centralWidget()->height();
    EXPECT_EQ(views::shownPane(again.content().state().pane), views::Pane::history());
}

TEST_F(ModelTest, aSheetWaitsForItsWindowThenStandsCentredAboveItAndBlocksItWhileShown) {
    auto model = makeModel();  // the introduction not seen yet: its sheet is due at once
    ASSERT_TRUE(model->showingOnboarding());
    shell::MainWindow window(*model);
    settleEvents();
    auto& sheets = window.content().sheets();
    // Nothing opens over a hidden window, and nothing blocks it.
    EXPECT_EQ(sheets.shown("onboardingSheet"), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.shown("onboardingSheet") != nullptr; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFitted(); }, 60000));
    settleEvents();
    QDialog* sheet = sheets.shown("onboardingSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Above the window: its native window stands on the main window's.
    ASSERT_NE(sheet->windowHandle(), nullptr);
    EXPECT_EQ(sheet->windowHandle()->transientParent(), window.windowHandle());
    const QPoint offset = sheet->frameGeometry().center() - window.frameGeometry().center();
    // Within the rounding of two centres.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    // Following the window when it moves.
    window.move(window.x() + 40, window.y() + 20);
    settleEvents();
    EXPECT_LE((sheet->frameGeometry().center() - window.frameGeometry().center()).manhattanLength(),
              4);

    // Dismissed: the window takes input again.
    model->finishOnboarding();
    settleEvents();
    EXPECT_EQ(sheets.shown("onboardingSheet"), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ModelTest, withoutATrayClosingTheWindowQuitsOnceTheWorkHasStopped) {
    auto model = makeModel();
    model->finishOnboarding();
    shell::MainWindow window(*model);
    int asked = 0;
    bool agrees = false;
    int quits = 0;
    shell::QuitOnClose closing(
        *model, window,
        [&](QWidget*) {
            ++asked;
            return agrees;
        },
        [&] { ++quits; });
    window.show();

    // Nothing running: closing quits, once the close has returned.
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000));
    EXPECT_EQ(asked, 0);

    // A backup running: asked first; declined, the window stays and nothing quits.
    window.show();
    model->setPhase(model::Phase::backingUp({}));
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(asked, 1);
    settleEvents();
    EXPECT_EQ(quits, 1);
    // Agreed: the window stays while the backup stops, and the application quits once
    // it has.
    agrees = true;
    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked, 2);
    settleEvents();
    EXPECT_EQ(quits, 1);
    model->setPhase(model::Phase::open());
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 2; }, 60000));
}

TEST_F(ModelTest, workThatEndsWhileTheQuestionIsOpenStillLetsTheWindowQuit) {
    auto model = makeModel();
    model->finishOnboarding();
    shell::MainWindow window(*model);
    int quits = 0;
    shell::QuitOnClose closing(
        *model, window,
        [&](QWidget*) {
            // The backup finishes while the person reads the question, then they agree.
            model->setPhase(model::Phase::open());
            return true;
        },
        [&] { ++quits; });
    window.show();
    model->setPhase(model::Phase::backingUp({}));
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000));
}

// The tray's host may go away while Tandrel runs: a close then leaves no way back to
// the window, so it quits as it does where no tray was there at start.
TEST_F(ModelTest, closingTheWindowQuitsOnceTheTrayHasGone) {
    auto model = makeModel();
    model->finishOnboarding();
    bool tray = true;
    int quits = 0;
    shell::ShellOptions options;
    options.useSharedContainer = false;
    options.trayAvailable = [&] { return tray; };
    options.quit = [&] { ++quits; };
    shell::Shell shell(*model, std::move(options));
    ASSERT_TRUE(shell.hasTrayItem());
    shell.showMainWindow();

    // With the tray there, closing hides the window and Tandrel goes on in the tray.
    EXPECT_TRUE(shell.mainWindow().close());
    EXPECT_FALSE(shell.mainWindow().isVisible());
    // Whatever the close queued has happened, and none of it quit.
    ASSERT_TRUE(settleQueued());
    EXPECT_EQ(quits, 0);

    // The tray's host has gone: the same close quits.
    tray = false;
    shell.showMainWindow();
    EXPECT_TRUE(shell.mainWindow().close());
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000));
}

// At login the panel that hosts the tray may come up after Tandrel: the item is made
// all the same, to dock once it does, and meanwhile the window shows.
TEST_F(ModelTest, theTrayItemIsMadeBeforeATrayHostAppears) {
    auto model = makeModel();
    model->finishOnboarding();
    shell::ShellOptions options;
    options.useSharedContainer = false;
    options.trayAvailable = [] { return false; };
    options.openedAtLogin = true;
    options.quit = [] {};
    shell::Shell shell(*model, std::move(options));
    EXPECT_TRUE(shell.hasTrayItem());
    EXPECT_TRUE(shell.mainWindow().isVisible());
}

// A later launch on a thread of its own, as in a process of its own: its claim blocks
// while the holder answers from this thread's event loop. Its instance goes with the
// thread.
struct Launch {
    Launch(const QString& path, std::chrono::milliseconds patience)
        : Launch(shell::SingleInstance::Places{{path}, {path + QStringLiteral(".lock")}, {}, {}},
                 patience) {}
    Launch(shell::SingleInstance::Places places, std::chrono::milliseconds patience) {
        thread.reset(QThread::create([this, places = std::move(places), patience] {
            shell::SingleInstance later(places);
            claimed = later.claim(patience);
            refusal = later.refusal();
        }));
        thread->start();
    }
    ~Launch() { thread->wait(); }
    bool ended() const { return thread->isFinished(); }
    std::unique_ptr<QThread> thread;
    std::atomic<bool> claimed = false;
    std::optional<std::string> refusal;
};

TEST(SingleInstanceTest, aSecondLaunchAsksTheFirstToShowItselfAndEndsOnceItDid) {
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/tandrel.socket");
    shell::SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    int shown = 0;
    QObject::connect(&first, &shell::SingleInstance::showRequested, [&] { ++shown; });
    Launch second(path, shell::SingleInstance::defaultPatience);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.ended(); }, 60000));
    EXPECT_FALSE(second.claimed);
    EXPECT_EQ(second.refusal, std::nullopt);
    EXPECT_EQ(shown, 1);
}

// An instance that is ending answers no more (its event loop has ended) and lets go of
// the claim before the long part of its ending: a launch meanwhile waits for it, never
// ends unanswered, and is the instance once the claim is free. The one that let go
// takes nothing back.
TEST(SingleInstanceTest, aLaunchWhileTheInstanceIsEndingTakesTheClaimOnceItIsLetGo) {
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/tandrel.socket");
    auto first = std::make_unique<shell::SingleInstance>(path);
    ASSERT_TRUE(first->claim());
    Launch second(path, shell::SingleInstance::defaultPatience);
    // Unanswered (nothing here runs the event loop): still waiting after a while.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(second.ended());
    first->release();
    EXPECT_FALSE(QFile::exists(path));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!second.ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(second.ended());
    EXPECT_TRUE(second.claimed);
    EXPECT_EQ(second.refusal, std::nullopt);
}

// The claim is the lock, not the socket: an instance whose socket was removed (or never
// made, its path too long) still keeps every later start out, and a lock file that is
// not the user's own is never taken for one.
TEST(SingleInstanceTest, theLockIsTheClaimWhateverBecomesOfTheSocket) {
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/tandrel.socket");
    shell::SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    ASSERT_TRUE(QFile::remove(path));
    // Unreachable, it never says it showed itself: the launch waits, then ends with a
    // sentence, never as a second instance.
    shell::SingleInstance second(path);
    EXPECT_FALSE(second.claim(std::chrono::milliseconds(1500)));
    ASSERT_TRUE(second.refusal());
    EXPECT_NE(second.refusal()->find("already running but does not answer"), std::string::npos);

    // A link in the lock's place: no instance, and a sentence.
    QTemporaryDir other;
    const QString linked = other.path() + QStringLiteral("/tandrel.socket");
    ASSERT_TRUE(QFile::link(folder.path() + QStringLiteral("/elsewhere"),
                            linked + QStringLiteral(".lock")));
    shell::SingleInstance throughALink(linked);
    EXPECT_FALSE(throughALink.claim());
    ASSERT_TRUE(throughALink.refusal());
    EXPECT_NE(throughALink.refusal()->find("cannot make sure that it runs only once"),
              std::string::npos);

    // The home's own folder, which every start must share, not the user's own: no
    // instance, and a sentence that names what is wrong with it, whose it is, the link
    // that led there, and a way on.
    PrivateFolder::Fault taken;
    taken.kind = PrivateFolder::Fault::Kind::anotherAccount;
    taken.at = "/tmp/in-memory";
    taken.owner = "bob";
    taken.link = "/home/ann/.tandrel";
    taken.linkTarget = "/tmp/in-memory";
    shell::SingleInstance nowhere(shell::SingleInstance::Places{{path}, {}, {taken}, {}});
    EXPECT_FALSE(nowhere.claim());
    ASSERT_TRUE(nowhere.refusal());
    EXPECT_EQ(*nowhere.refusal(),
              "Tandrel cannot make sure that it runs only once, so it does not start: it keeps "
              "that watch in folders of your account's alone, and cannot use one it needs. "
              "“/tmp/in-memory” belongs to another account (bob). Tandrel came to it through "
              "the link “/home/ann/.tandrel”, which leads to “/tmp/in-memory”. Point that link "
              "at a folder of your own, or put a folder of your own in its place. Once that is "
              "put right, start Tandrel again.");
}

// The places of a start with `home` and the runtime folder `runtime` (none where empty).
shell::SingleInstance::Places placesOfAStart(const std::string& home, const std::string& runtime) {
    const ScopedEnvironment atHome("HOME", home);
    const ScopedEnvironment inSession("XDG_RUNTIME_DIR", runtime);
    return shell::SingleInstance::standardPlaces();
}

// Two starts, each with folders usable that the other cannot use: the home's state folder
// unusable, or made so between the starts; the cache a link whose target is made between
// them, or dangling; a runtime folder for one start only. Both claim in the home's own
// folder first: the later start asks the first to show itself and ends.
TEST(SingleInstanceTest, twoStartsWhoseUsableFoldersDifferGiveOneInstance) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& scratch)> before;
        std::function<void(const fs::path& scratch)> between;
        bool firstHasRuntime;
    };
    const auto unusableState = [](const fs::path& scratch) {
        std::ofstream(scratch / "home/.local") << "x";
    };
    // Into a folder open to all, as the system's temporary folder is, where a missing
    // target is not made: another account could have made it first.
    const auto danglingCache = [](const fs::path& scratch) {
        fs::create_directory_symlink(scratch / "tmp/cache-target", scratch / "home/.cache");
    };
    const std::vector<Case> cases = {
        {"the state folder unusable, the cache's target made between the starts, a runtime "
         "folder for the first only",
         [&](const fs::path& scratch) {
             unusableState(scratch);
             danglingCache(scratch);
         },
         [](const fs::path& scratch) { fs::create_directories(scratch / "tmp/cache-target"); },
         true},
        {"the state folder made unusable between the starts, the cache's link dangling, a "
         "runtime folder for the second only",
         danglingCache,
         [&](const fs::path& scratch) {
             fs::rename(scratch / "home/.local", scratch / "home/.local-moved");
             unusableState(scratch);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const fs::path scratch = folder.path().toStdString();
        fs::create_directories(scratch / "home");
        fs::create_directories(scratch / "runtime");
        fs::permissions(scratch / "runtime", fs::perms::owner_all);
        fs::create_directories(scratch / "tmp");
        ASSERT_EQ(::chmod((scratch / "tmp").c_str(), 01777), 0);
        c.before(scratch);
        const auto runtime = [&](bool has) { return has ? (scratch / "runtime").string() : ""; };
        shell::SingleInstance first(placesOfAStart(scratch / "home", runtime(c.firstHasRuntime)));
        ASSERT_TRUE(first.claim()) << first.refusal().value_or("");
        int shown = 0;
        QObject::connect(&first, &shell::SingleInstance::showRequested, [&] { ++shown; });
        c.between(scratch);
        Launch second(placesOfAStart(scratch / "home", runtime(!c.firstHasRuntime)),
                      shell::SingleInstance::defaultPatience);
        EXPECT_TRUE(QTest::qWaitFor([&] { return second.ended(); }, 60000));
        EXPECT_FALSE(second.claimed);
        EXPECT_EQ(second.refusal, std::nullopt);
        EXPECT_EQ(shown, 1);
    }
}

TEST(SingleInstanceTest, aSocketLeftByACrashedInstanceIsTakenOver) {
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/tandrel.socket");
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    shell::SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
}

// The sockets and locks lie in the folders of the home that are the user's alone: one
// another account made, or may write in, or reached through a link to such a place,
// could answer in the instance's place or keep every later start from running, so it is
// never used; the home's own folder and its state folder are used then.
TEST(SingleInstanceTest, theHomesFoldersForTheClaimAreTheUsersAloneOrNotUsed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& home)> prepare;
        bool cacheUsed;
    };
    const std::vector<Case> cases = {
        {"nothing there yet", [](const fs::path&) {}, true},
        {"ours, but open to all: closed again",
         [](const fs::path& home) {
             fs::create_directories(home / ".cache/tandrel");
             fs::permissions(home / ".cache/tandrel", fs::perms::all);
         },
         true},
        {"a link in its place, to a folder of the user's own",
         [](const fs::path& home) {
             fs::create_directories(home / "elsewhere");
             fs::create_directories(home / ".cache");
             fs::create_directory_symlink(home / "elsewhere", home / ".cache/tandrel");
         },
         true},
        {"the cache folder a link to a folder of the user's own",
         [](const fs::path& home) {
             fs::create_directories(home / "elsewhere/cache");
             fs::create_directory_symlink(home / "elsewhere/cache", home / ".cache");
         },
         true},
        {"the cache folder a link to a folder anyone may write in",
         [](const fs::path& home) {
             fs::create_directories(home / "elsewhere/cache");
             fs::permissions(home / "elsewhere/cache", fs::perms::all);
             fs::create_directory_symlink(home / "elsewhere/cache", home / ".cache");
         },
         false},
        {"a cache folder anyone may write in",
         [](const fs::path& home) {
             fs::create_directories(home / ".cache");
             fs::permissions(home / ".cache", fs::perms::all);
         },
         false},
        {"a dangling link in the cache folder's place, into the shared temporary folder",
         [](const fs::path& home) {
             fs::create_directory_symlink(home.string() + "-gone", home / ".cache");
         },
         false},
        {"made by another account",
         [](const fs::path& home) {
             fs::create_directories(home / ".cache/tandrel");
             ASSERT_EQ(::chown((home / ".cache/tandrel").c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "made by another account" && ::geteuid() != 0) continue;
        QTemporaryDir home;
        c.prepare(home.path().toStdString());
        std::vector<PrivateFolder::Fault> problems;
        const QStringList folders = shell::SingleInstance::privateFolders(home.path(), &problems);
        QStringList expected = {home.path() + QStringLiteral("/.tandrel")};
        if (c.cacheUsed) expected << home.path() + QStringLiteral("/.cache/tandrel");
        expected << home.path() + QStringLiteral("/.local/state/tandrel");
        EXPECT_EQ(folders, expected);
        EXPECT_EQ(problems.size(), c.cacheUsed ? 0u : 1u);
        for (const QString& folder : folders) {
            struct stat info {};
            ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
}

// A runtime folder that is the home's cache folder: the one folder two paths lead to is
// locked once, so a start never waits on its own lock, and it listens there once.
TEST(SingleInstanceTest, aFolderTwoPathsLeadToIsClaimedOnce) {
    QTemporaryDir home;
    const ScopedEnvironment atHome("HOME", home.path().toStdString());
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", home.path().toStdString() + "/.cache");
    const shell::SingleInstance::Places places = shell::SingleInstance::standardPlaces();
    EXPECT_EQ(places.locks,
              QStringList({home.path() + QStringLiteral("/.tandrel/instance-") +
                               QSysInfo::machineHostName() + QStringLiteral(".lock"),
                           home.path() + QStringLiteral("/.cache/tandrel/instance-") +
                               QSysInfo::machineHostName() + QStringLiteral(".lock"),
                           home.path() + QStringLiteral("/.local/state/tandrel/instance-") +
                               QSysInfo::machineHostName() + QStringLiteral(".lock")}));
    EXPECT_TRUE(places.problems.empty());
    shell::SingleInstance instance(places);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(instance.claim(std::chrono::milliseconds(3000))) << instance.refusal().value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// The runtime folder the session names holds the instance's lock and socket only where
// the writer exclusions would use it: one of the account's own, narrowed to it. One that
// another account made, or that others may write in, holds neither, and nothing of the
// instance is made there: whoever could put a listener there could answer later starts.
TEST(SingleInstanceTest, aRuntimeFolderThatIsNotTheAccountsAloneHoldsNoSocket) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& runtime)> prepare;
        bool used;
    };
    const std::vector<Case> cases = {
        {"the account's own", [](const fs::path&) {}, true},
        {"the account's own, open to all",
         [](const fs::path& runtime) { fs::permissions(runtime, fs::perms::all); }, false},
        {"another account's, open to all",
         [](const fs::path& runtime) {
             fs::permissions(runtime, fs::perms::all);
             ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
         },
         false},
        {"another account's, closed to others",
         [](const fs::path& runtime) { ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).starts_with("another") && ::geteuid() != 0) continue;
        QTemporaryDir scratch;
        const fs::path home = scratch.path().toStdString() + "/home";
        const fs::path runtime = scratch.path().toStdString() + "/runtime";
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        c.prepare(runtime);
        const shell::SingleInstance::Places places = placesOfAStart(home, runtime);
        const QString ours = QString::fromStdString((runtime / "tandrel").string());
        if (c.used) {
            ASSERT_FALSE(places.sockets.isEmpty());
            EXPECT_EQ(places.sockets.front(), instanceSocketIn(ours));
            EXPECT_TRUE(places.locks.contains(ours + QStringLiteral("/instance-") +
                                              QSysInfo::machineHostName() +
                                              QStringLiteral(".lock")));
            continue;
        }
        for (const QString& place : places.sockets + places.locks)
            EXPECT_FALSE(place.startsWith(QString::fromStdString(runtime.string())))
                << place.toStdString();
        EXPECT_FALSE(fs::exists(runtime / "tandrel"));
        // The home's own folders still hold the claim.
        EXPECT_EQ(places.sockets.front(),
                  instanceSocketIn(QString::fromStdString((home / ".tandrel").string())));
    }
}

// Starts at the same instant in a new account's home, where the cache folder is not made
// yet: each finds the folder its own, whichever of them made it.
TEST(SingleInstanceTest, startsThatMakeTheHomesFolderAtTheSameInstantEachFindItTheirs) {
    namespace fs = std::filesystem;
    constexpr int starts = 6;
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        QTemporaryDir home;
        std::atomic<int> ready = 0;
        std::atomic<int> refusals = 0;
        std::vector<std::thread> threads;
        for (int start = 0; start < starts; ++start)
            threads.emplace_back([&] {
                ++ready;
                while (ready < starts)
                    std::this_thread::yield();
                if (shell::SingleInstance::privateFolders(home.path()).size() != 3) ++refusals;
            });
        for (std::thread& thread : threads)
            thread.join();
        refused += refusals;
    }
    EXPECT_EQ(refused, 0);
}

// The processor time a program has used, from the system's record of it.
double processorSeconds(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The real program, under the offscreen platform, in a home of its own.
class ProgramTest : public ::testing::Test {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.path() + QStringLiteral("/none"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(noBus));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromLatin1(noBus));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    // Whether the started program came up: its instance socket is there. The wait ends
    // as soon as the socket is there or the program has ended; its bound is that of a
    // whole run of the program here, since a sanitized start beside other work has
    // taken more than half a minute.
    static ::testing::AssertionResult cameUp(const QProcess& program, const QString& socket) {
        const bool settled = QTest::qWaitFor(
            [&] { return QFile::exists(socket) || program.state() != QProcess::Running; }, 120000);
        if (QFile::exists(socket)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (settled ? "it ended before its socket was there"
                                                         : "no socket after two minutes");
    }
    // A start in `env` while `first` runs: it asks the first to show itself and ends at
    // once, with success, and the first runs on.
    static void secondStartEnds(const QProcessEnvironment& env, QProcess& first) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QString::fromUtf8(TANDREL_PROGRAM), {});
        const bool ended = second.waitForFinished(120000);
        EXPECT_TRUE(ended);
        if (!ended) {
            second.kill();
            second.waitForFinished(60000);
        }
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    }
    QTemporaryDir home;
};

TEST_F(ProgramTest, theLoginStatusNeedsNoDisplay) {
    QProcess program;
    QProcessEnvironment env = environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(TANDREL_PROGRAM),
                  {QStringLiteral("--screenshots"), QStringLiteral("/tmp"),
                   QStringLiteral("--login-status")});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QStringLiteral("launch at login: unavailable(\"")))
        << out.toStdString();
    EXPECT_EQ(out.count(QLatin1Char('\n')), 4);

    // Without a display, the window's start says what it needs in one sentence.
    program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_NE(program.exitCode(), 0);
    // It is said to people who installed the package too, who have no "make run".
    const QByteArray said = program.readAllStandardError();
    EXPECT_TRUE(said.startsWith("Tandrel needs a desktop session")) << said.toStdString();
    EXPECT_FALSE(said.contains("make run")) << said.toStdString();
}

TEST_F(ProgramTest, theProgramStartsShowsItselfOnceAndQuitsCleanly) {
    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    // It is up once its socket answers; a second launch then ends at once.
    const QString socket = instanceSocketIn(home.path() + QStringLiteral("/tandrel"));
    ASSERT_TRUE(cameUp(program, socket));
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    // SIGTERM, to this program only: once it ended its id is 0, and kill(0) would end
    // this whole process group, the test program among it.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// One instance per user whether or not the session names a runtime folder, and when
// one start has it and the other not; a second start also may see another temporary
// folder (a login shell's TMPDIR, say). The second start ends and the first runs on.
TEST_F(ProgramTest, aSecondStartEndsWithOrWithoutARuntimeFolder) {
    struct Case {
        const char* what;
        bool firstHasRuntime;
        bool secondHasRuntime;
    };
    for (const Case& c : {Case{"neither", false, false}, Case{"the first only", true, false},
                          Case{"the second only", false, true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir runtime;
        QTemporaryDir temporary;
        const auto start = [&](QProcess& program, bool withRuntime, const QString& tmp) {
            QProcessEnvironment env = environment();
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            if (withRuntime) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
            env.insert(QStringLiteral("TMPDIR"), tmp);
            program.setProcessEnvironment(env);
            program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
        };
        const QString socket = home.path() + QStringLiteral("/.cache/tandrel/instance-") +
                               QSysInfo::machineHostName() + QStringLiteral(".socket");
        QFile::remove(socket);  // the case before's, should its instance have left it
        QProcess first;
        start(first, c.firstHasRuntime, QStringLiteral("/tmp"));
        ASSERT_TRUE(first.waitForStarted(60000));
        // Up once its socket in the home is there.
        EXPECT_TRUE(cameUp(first, socket));
        QProcess second;
        start(second, c.secondHasRuntime, temporary.path());
        const bool ended = second.waitForFinished(120000);
        EXPECT_TRUE(ended);
        if (!ended) {
            second.kill();
            second.waitForFinished(60000);
        }
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
        first.terminate();  // SIGTERM to it alone, never to this process group
        ASSERT_TRUE(first.waitForFinished(120000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    }
}

// As the two instances were seen: the home's state folder unusable, the cache a link whose
// target is made between two starts, the first start with a runtime folder and the second
// without. The second start ends once the first has shown itself; one instance runs.
TEST_F(ProgramTest, aSecondStartEndsWhicheverFoldersEachStartCanUse) {
    namespace fs = std::filesystem;
    const fs::path root = home.path().toStdString();
    QTemporaryDir runtime;
    // Open to all, as the system's temporary folder is: the link's missing target is not
    // made there, as another account could have made it first.
    QTemporaryDir shared;
    ASSERT_EQ(::chmod(shared.path().toLocal8Bit().constData(), 01777), 0);
    const fs::path target = shared.path().toStdString() + "/cache";
    std::ofstream(root / ".local") << "x";
    fs::create_directory_symlink(target, root / ".cache");
    QProcess first;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    first.setProcessEnvironment(env);
    first.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(60000));
    EXPECT_TRUE(cameUp(first, instanceSocketIn(runtime.path() + QStringLiteral("/tandrel"))));
    fs::create_directories(target);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    secondStartEnds(env, first);
    first.terminate();  // SIGTERM to it alone, never to this process group
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
}

// Two starts at the same instant, with or without a runtime folder and with the cache
// folder a link to a folder of the user's own: one of them runs, the other ends at once.
TEST_F(ProgramTest, twoStartsAtTheSameInstantGiveOneInstance) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool withRuntime;
        bool cacheIsALink;
    };
    for (const Case& c : {Case{"without a runtime folder", false, false},
                          Case{"the cache a link, without a runtime folder", false, true},
                          Case{"with a runtime folder", true, false}}) {
        SCOPED_TRACE(c.what);
        const fs::path root = home.path().toStdString();
        fs::remove_all(root / ".cache");
        fs::remove_all(root / "cache elsewhere");
        if (c.cacheIsALink) {
            fs::create_directories(root / "cache elsewhere");
            fs::create_directory_symlink(root / "cache elsewhere", root / ".cache");
        }
        const QString socket = home.path() + QStringLiteral("/.cache/tandrel/instance-") +
                               QSysInfo::machineHostName() + QStringLiteral(".socket");
        for (int round = 0; round < 2; ++round) {
            QFile::remove(socket);  // the round before's, so only this round's instance counts
            QProcess programs[2];
            for (QProcess& program : programs) {
                QProcessEnvironment env = environment();
                if (!c.withRuntime) env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                program.setProcessEnvironment(env);
            }
            for (QProcess& program : programs)
                program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
            for (QProcess& program : programs)
                ASSERT_TRUE(program.waitForStarted(60000));
            // One ends by itself; the other runs on.
            const auto ended = [&] {
                return static_cast<int>(programs[0].state() == QProcess::NotRunning) +
                       static_cast<int>(programs[1].state() == QProcess::NotRunning);
            };
            const bool oneEnded = QTest::qWaitFor([&] { return ended() >= 1; }, 120000);
            EXPECT_TRUE(oneEnded);
            // The one left is the instance: it is up once it serves its socket, and a
            // start that wrongly ended too would end before that.
            QProcess& left =
                programs[0].state() == QProcess::NotRunning ? programs[1] : programs[0];
            EXPECT_TRUE(cameUp(left, socket));
            EXPECT_EQ(ended(), 1);
            for (QProcess& program : programs) {
                if (program.state() == QProcess::NotRunning) {
                    EXPECT_EQ(program.exitCode(), 0)
                        << program.readAllStandardError().toStdString();
                    continue;
                }
                program.terminate();
                ASSERT_TRUE(program.waitForFinished(120000));
            }
        }
    }
}

// Another account makes first what it can in the places a start without a runtime folder
// looks at: Tandrel's folder in the home's cache, the target of a cache folder that is a
// link into the shared temporary folder, the shared folder itself as the cache, a dangling
// link's target. The start runs all the same as the one instance, its claim in the home's
// state folder, and a second start ends at once.
TEST_F(ProgramTest, whatAnotherAccountMakesFirstStopsNoStartAndLetsNoSecondRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only the superuser can act for another account.";
    namespace fs = std::filesystem;
    constexpr uid_t other = 65534;
    struct Case {
        const char* what;
        std::function<void(const fs::path& home, const fs::path& shared)> prepare;
    };
    const std::vector<Case> cases = {
        {"Tandrel's folder in the home's cache made by another account",
         [](const fs::path& home, const fs::path&) {
             fs::create_directories(home / ".cache/tandrel");
             ASSERT_EQ(::chown((home / ".cache/tandrel").c_str(), other, other), 0);
         }},
        {"the cache a link into the shared folder, whose target another account made first",
         [](const fs::path& home, const fs::path& shared) {
             fs::create_directories(shared / "cache");
             fs::permissions(shared / "cache", fs::perms::all);
             ASSERT_EQ(::chown((shared / "cache").c_str(), other, other), 0);
             fs::create_directory_symlink(shared / "cache", home / ".cache");
         }},
        {"the cache a link to the shared folder itself, where another account made tandrel",
         [](const fs::path& home, const fs::path& shared) {
             fs::create_directories(shared / "tandrel");
             ASSERT_EQ(::chown((shared / "tandrel").c_str(), other, other), 0);
             fs::create_directory_symlink(shared, home / ".cache");
         }},
        {"a dangling cache link into the shared folder",
         [](const fs::path& home, const fs::path& shared) {
             fs::create_directory_symlink(shared / "gone", home / ".cache");
         }},
    };
    const fs::path root = home.path().toStdString();
    const QString socket = home.path() + QStringLiteral("/.local/state/tandrel/instance-") +
                           QSysInfo::machineHostName() + QStringLiteral(".socket");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir shared;
        ASSERT_EQ(::chmod(shared.path().toLocal8Bit().constData(), 01777), 0);
        fs::remove_all(root / ".cache");
        fs::remove_all(root / ".local");
        c.prepare(root, shared.path().toStdString());
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QString::fromUtf8(TANDREL_PROGRAM), {});
        ASSERT_TRUE(first.waitForStarted(60000));
        EXPECT_TRUE(cameUp(first, socket)) << first.readAllStandardError().toStdString();
        secondStartEnds(env, first);
        first.terminate();  // SIGTERM to it alone, never to this process group
        ASSERT_TRUE(first.waitForFinished(120000));
    }
}

// The program's folder seen at an open place, in a mount namespace of a child's own, so
// that another account can run the program wherever the checkout lives: a folder closed to
// others above the build (root's home, a private temporary folder) keeps no one out there.
class ProgramAtAnOpenPlace {
public:
    ProgramAtAnOpenPlace()
        : from_(std::filesystem::path(TANDREL_PROGRAM).parent_path().string()),
          at_(open_.path().toStdString() + "/program"),
          program_(at_ + "/" + std::filesystem::path(TANDREL_PROGRAM).filename().string()) {
        std::filesystem::create_directory(at_);
        std::filesystem::permissions(
            open_.path().toStdString(),
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
    }
    // The program's path there, for the child to run.
    QString program() const { return QString::fromStdString(program_); }
    // In the child, before it runs: the child's own view of the mounts, with the build's
    // folder bound at the open place. Calls nothing that allocates; false when the system
    // refused.
    bool enter() const noexcept {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(from_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    // Whether `account` may run the program there; false also where no mount namespace
    // can be had.
    bool runnableBy(uid_t account) const {
        const pid_t child = ::fork();
        if (child == 0) {
            if (!enter()) ::_exit(3);
            if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
                ::_exit(2);
            ::_exit(::access(program_.c_str(), X_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

private:
    QTemporaryDir open_;
    std::string from_;
    std::string at_;
    std::string program_;
};

// Where the home's own folder, the one every start must share, is reached through a link
// of the person's own to another account's folder, no instance runs, and the start names
// that folder, whose it is, the link that leads there, and what the person can do without
// the other account; the cache's and state folders, another account's as well, are not
// what is asked to be put right. Once the person removes that link, the start runs,
// though the others stay unusable. The program runs as an ordinary account, for which
// the shared temporary folder is the system's, not its own.
TEST_F(ProgramTest, aStartWithNoFolderOfItsOwnNamesTheFolderAtFaultAndAWayOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only the superuser can act for two accounts.";
    namespace fs = std::filesystem;
    constexpr uid_t ordinary = 4242;
    const ProgramAtAnOpenPlace place;
    if (!place.runnableBy(ordinary))
        GTEST_SKIP() << "Another account cannot run the program at " << TANDREL_PROGRAM
                     << " even bound at an open folder in a mount namespace of its own, so a "
                        "start as an ordinary account cannot be tried here.";
    const fs::path root = home.path().toStdString();
    ASSERT_EQ(::chown(root.c_str(), ordinary, ordinary), 0);
    QTemporaryDir sharedFolder;
    const fs::path shared = sharedFolder.path().toStdString();
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const char* name : {"own", "cache", "local"}) {
        fs::create_directories(shared / name);
        fs::permissions(shared / name, fs::perms::all);
        ASSERT_EQ(::chown((shared / name).c_str(), 65534, 65534), 0);
    }
    fs::create_directory_symlink(shared / "own", root / ".tandrel");
    fs::create_directory_symlink(shared / "cache", root / ".cache");
    fs::create_directory_symlink(shared / "local", root / ".local");
    for (const char* link : {".tandrel", ".cache", ".local"})
        ASSERT_EQ(::lchown((root / link).c_str(), ordinary, ordinary), 0);
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([&place] {
        if (!place.enter() || ::setgroups(0, nullptr) != 0 || ::setgid(ordinary) != 0 ||
            ::setuid(ordinary) != 0)
            ::_exit(127);
    });
    program.start(place.program(), {});
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(60000);
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(program.exitCode(), 0);
    const std::string said = program.readAllStandardError().toStdString();
    EXPECT_NE(said.find("Tandrel cannot make sure that it runs only once"), std::string::npos)
        << said;
    EXPECT_NE(
        said.find("“" + (shared / "own").string() +
                  "” belongs to another account (nobody). Tandrel came to it through the "
                  "link “" +
                  (root / ".tandrel").string() + "”, which leads to “" + (shared / "own").string() +
                  "”. Point that link at a folder of your own, or put a folder of your own "
                  "in its place. Once that is put right, start Tandrel again."),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find((shared / "cache").string()), std::string::npos) << said;

    // The way on, without the other account: the person's own link, taken away.
    fs::remove(root / ".tandrel");
    program.start(place.program(), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    EXPECT_TRUE(cameUp(program, home.path() + QStringLiteral("/.tandrel/instance-") +
                                    QSysInfo::machineHostName() + QStringLiteral(".socket")))
        << program.readAllStandardError().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(120000));
}

// As an ordinary account whose session names a runtime folder another account made in
// the shared temporary folder, where that account listens at every name of the
// instance's socket there: the person's instance neither locks nor listens in that
// folder, and a later start asks the running instance, never that listener, to show
// itself (the listener answering "shown" would end the start with the window never shown).
TEST_F(ProgramTest, aRuntimeFolderOfAnotherAccountCannotAnswerALaterStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only the superuser can act for two accounts.";
    namespace fs = std::filesystem;
    constexpr uid_t ordinary = 4242;
    constexpr uid_t other = 65534;
    const ProgramAtAnOpenPlace place;
    if (!place.runnableBy(ordinary))
        GTEST_SKIP() << "Another account cannot run the program at " << TANDREL_PROGRAM
                     << " even bound at an open folder in a mount namespace of its own, so a "
                        "start as an ordinary account cannot be tried here.";
    ASSERT_EQ(::chown(home.path().toLocal8Bit().constData(), ordinary, ordinary), 0);
    QTemporaryDir sharedFolder;
    ASSERT_EQ(::chmod(sharedFolder.path().toLocal8Bit().constData(), 01777), 0);
    const QString runtime = sharedFolder.path() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/tandrel")));
    int asked = 0;
    std::vector<std::unique_ptr<QLocalServer>> listeners;
    for (const QString& at : {runtime + QStringLiteral("/tandrel.socket"),
                              instanceSocketIn(runtime + QStringLiteral("/tandrel"))}) {
        auto listener = std::make_unique<QLocalServer>();
        listener->setSocketOptions(QLocalServer::WorldAccessOption);
        ASSERT_TRUE(listener->listen(at)) << at.toStdString();
        QObject::connect(listener.get(), &QLocalServer::newConnection,
                         [&asked, listening = listener.get()] {
                             while (QLocalSocket* peer = listening->nextPendingConnection()) {
                                 ++asked;
                                 peer->write("shown\n");
                                 peer->flush();
                             }
                         });
        ASSERT_EQ(::chown(at.toLocal8Bit().constData(), other, other), 0);
        listeners.push_back(std::move(listener));
    }
    for (const QString& folder : {runtime, runtime + QStringLiteral("/tandrel")}) {
        ASSERT_EQ(::chown(folder.toLocal8Bit().constData(), other, other), 0);
        ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0755), 0);
    }
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const auto start = [&](QProcess& program) {
        program.setProcessEnvironment(env);
        program.setChildProcessModifier([&place] {
            if (!place.enter() || ::setgroups(0, nullptr) != 0 || ::setgid(ordinary) != 0 ||
                ::setuid(ordinary) != 0)
                ::_exit(127);
        });
        program.start(place.program(), {});
        ASSERT_TRUE(program.waitForStarted(60000));
    };
    QProcess first;
    start(first);
    ASSERT_TRUE(cameUp(first, instanceSocketIn(home.path() + QStringLiteral("/.tandrel"))))
        << first.readAllStandardError().toStdString();
    QProcess second;
    start(second);
    // The listeners answer from this thread's event loop, which runs while the start waits.
    const bool ended =
        QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 120000);
    EXPECT_TRUE(ended);
    if (!ended) {
        second.kill();
        second.waitForFinished(60000);
    }
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // Nothing of the person's was made in the other account's folder.
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System,
                                      QDir::Name);
    };
    EXPECT_EQ(entries(runtime),
              QStringList({QStringLiteral("tandrel"), QStringLiteral("tandrel.socket")}));
    EXPECT_EQ(entries(runtime + QStringLiteral("/tandrel")),
              QStringList{QFileInfo(instanceSocketIn(runtime)).fileName()});
    first.terminate();  // SIGTERM to it alone, never to this process group
    ASSERT_TRUE(first.waitForFinished(120000));
}

// The start of an ordinary account whose claim cannot be kept: a home on a disk mounted
// read only (in a mount namespace of the program's own), with or without Tandrel's folder
// there already, is named as the cause with what to do, where it once asked to remove a
// lock file the disk lets no one remove; a lock file the account made unusable is named
// with a way out. Once the home can be written, the start runs.
TEST_F(ProgramTest, aClaimThatCannotBeKeptNamesItsCauseAndAWayOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only the superuser can act for another account.";
    namespace fs = std::filesystem;
    constexpr uid_t ordinary = 4242;
    const ProgramAtAnOpenPlace place;
    if (!place.runnableBy(ordinary))
        GTEST_SKIP() << "Another account cannot run the program at " << TANDREL_PROGRAM
                     << " even bound at an open folder in a mount namespace of its own, so a "
                        "start as an ordinary account cannot be tried here.";
    const fs::path root = home.path().toStdString();
    const std::string lock = (root / ".tandrel").string() + "/instance-" +
                             QSysInfo::machineHostName().toStdString() + ".lock";
    struct Case {
        const char* what;
        bool readOnly;
        std::function<void()> prepare;
        std::vector<std::string> said;
    };
    const auto ownFolder = [&] {
        fs::create_directories(root / ".tandrel");
        fs::permissions(root / ".tandrel", fs::perms::owner_all);
        ASSERT_EQ(::chown((root / ".tandrel").c_str(), ordinary, ordinary), 0);
    };
    const std::string readOnlyHome = "your home folder “" + root.string() +
                                     "” is on a disk that is mounted read only, where nothing "
                                     "can be made or changed. Mount that disk for reading and "
                                     "writing (or ask whoever looks after this computer to), "
                                     "then start Tandrel again.";
    const std::vector<Case> cases = {
        {"a read-only home without Tandrel's folder",
         true,
         [] {},
         {"it keeps that watch in “" + (root / ".tandrel").string() + "”, and " + readOnlyHome}},
        {"a read-only home with Tandrel's folder and its lock",
         true,
         [&] {
             ownFolder();
             std::ofstream(lock).flush();
             ASSERT_EQ(::chown(lock.c_str(), ordinary, ordinary), 0);
         },
         {"it keeps that watch in “" + lock + "”, and " + readOnlyHome}},
        {"a lock file the account made unusable",
         false,
         [&] {
             ownFolder();
             std::ofstream(lock).flush();
             ASSERT_EQ(::chown(lock.c_str(), ordinary, ordinary), 0);
             ASSERT_EQ(::chmod(lock.c_str(), 0), 0);
         },
         {"“" + lock + "”", "(Permission denied)", "Remove it and start Tandrel again."}},
    };
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const std::string homePath = root.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / ".tandrel");
        c.prepare();
        ASSERT_EQ(::chown(root.c_str(), ordinary, ordinary), 0);
        QProcess program;
        program.setProcessEnvironment(env);
        const bool readOnly = c.readOnly;
        program.setChildProcessModifier([&place, &homePath, readOnly] {
            if (!place.enter()) ::_exit(127);
            if (readOnly &&
                (::mount(homePath.c_str(), homePath.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, homePath.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                         nullptr) != 0))
                ::_exit(126);
            if (::setgroups(0, nullptr) != 0 || ::setgid(ordinary) != 0 || ::setuid(ordinary) != 0)
                ::_exit(125);
        });
        program.start(place.program(), {});
        const bool ended = program.waitForFinished(120000);
        if (!ended) {
            program.kill();
            program.waitForFinished(60000);
        }
        EXPECT_TRUE(ended);
        const std::string said = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), 1) << said;
        EXPECT_NE(said.find("Tandrel cannot make sure that it runs only once, so it does not "
                            "start: "),
                  std::string::npos)
            << said;
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << said;
        if (c.readOnly) {
            EXPECT_EQ(said.find("Remove it"), std::string::npos) << said;
        }
    }

    // The home writable again: the start runs.
    QProcess program;
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([&place] {
        if (!place.enter() || ::setgroups(0, nullptr) != 0 || ::setgid(ordinary) != 0 ||
            ::setuid(ordinary) != 0)
            ::_exit(127);
    });
    fs::remove(lock);
    program.start(place.program(), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    EXPECT_TRUE(cameUp(program, instanceSocketIn(home.path() + QStringLiteral("/.tandrel"))))
        << program.readAllStandardError().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(120000));
}

// A remembered list of some 50 MB in 150 entries, within the number any list may hold but
// each entry far larger than any this program writes (where every read of any setting
// parsed the whole file again, and later every caller copied the decoded list and every
// write carried the whole list, holding the window for a minute of the processor's time):
// the program comes up having parsed the list once, with the entries moved whole out of
// the settings into a file of their own, every one of them.
TEST_F(ProgramTest, aLargeRememberedListWithinTheBoundStartsInBoundedTime) {
    namespace fs = std::filesystem;
    const fs::path settings = home.path().toStdString() + "/config/tandrel";
    fs::create_directories(settings);
    // Written as text: building it as JSON here would take longer than the start.
    std::string bookmark;
    for (int group = 0; group < 83'333; ++group)
        bookmark += "Wlpa";  // 0x5a 0x5a 0x5a in base 64
    const std::string homePath = home.path().toStdString();
    std::string text = R"({"rememberedBackups":[)";
    for (int index = 0; index < 150; ++index) {
        if (index > 0) text += ',';
        text += R"({"repositoryID":")" + std::string(63, 'a') + std::to_string(index % 10) +
                R"(","path":")" + homePath + "/Drive " + std::to_string(index) +
                R"(","sourceFolder":")" + homePath + R"(/Documents","lastOpened":)" +
                std::to_string(700000000 + index) + R"(,"backupBookmark":")" + bookmark + "\"}";
    }
    text += "]}";
    std::ofstream(settings / "defaults.json") << text;
    ASSERT_GT(fs::file_size(settings / "defaults.json"), 50'000'000u);
    fs::last_write_time(settings / "defaults.json",
                        fs::last_write_time(settings / "defaults.json") - std::chrono::seconds(5));

    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    ASSERT_TRUE(cameUp(program, instanceSocketIn(home.path() + QStringLiteral("/tandrel"))));
    // The window is up once the offscreen platform has been asked to show it, which it
    // says on the error output.
    QByteArray said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += program.readAllStandardError();
            return said.contains("propagateSizeHints") || program.state() != QProcess::Running;
        },
        240000));
    ASSERT_EQ(program.state(), QProcess::Running) << said.toStdString();
    // Bounded in the processor's time, which a loaded machine stretches far less than the
    // clock's: about 20 s with the sanitizers, start-up included, where it was 55 s.
    EXPECT_LT(processorSeconds(program.processId()), 35.0);
    program.terminate();  // SIGTERM to it alone, never to this process group
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // Every entry is still there, whole, beside the settings and no longer in them.
    const auto bookmarksIn = [&](const fs::path& path) {
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        std::size_t count = 0;
        for (auto at = text.find(bookmark); at != std::string::npos;
             at = text.find(bookmark, at + bookmark.size()))
            ++count;
        return count;
    };
    EXPECT_EQ(bookmarksIn(settings / "defaults.json"), 0u);
    std::size_t entries = 0;
    for (const auto& found : fs::directory_iterator(settings))
        if (found.path().filename().string().starts_with("remembered backups set aside"))
            entries += bookmarksIn(found.path());
    EXPECT_EQ(entries, 150u);
}

// A session that ends while a start still reads a remembered entry of 50 MB (where the
// program went on at full processor for minutes, its claim held, before it heard the
// signal): the start ends at once, and the entry is kept.
TEST_F(ProgramTest, aStartEndsAtOnceOnSIGTERMWhateverTheSettingsHold) {
    namespace fs = std::filesystem;
    const fs::path settings = home.path().toStdString() + "/config/tandrel";
    fs::create_directories(settings);
    const std::string text = R"({"rememberedBackups":[{"repositoryID":")" + std::string(64, 'a') +
                             R"(","path":"/media/ann/)" + std::string(50'000'000, 'b') +
                             R"(","sourceFolder":"/home/ann","lastOpened":700000000}]})";
    std::ofstream(settings / "defaults.json") << text;
    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    // Well into its start: past the window system's set-up, into the settings.
    QTest::qWait(2000);
    ASSERT_EQ(program.state(), QProcess::Running);
    const auto sent = std::chrono::steady_clock::now();
    program.terminate();  // SIGTERM to it alone, never to this process group
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    // Ended by its handler, as a shell reports a signal's end; or by the signal itself
    // where it came before the handler was there.
    EXPECT_TRUE(program.exitStatus() == QProcess::CrashExit || program.exitCode() == 128 + SIGTERM)
        << program.exitCode();
    // Still in the settings, or, where the start got that far, moved whole beside them.
    std::uintmax_t kept = fs::file_size(settings / "defaults.json");
    for (const auto& found : fs::directory_iterator(settings))
        if (found.path().filename().string().starts_with("remembered backups set aside"))
            kept = std::max(kept, fs::file_size(found.path()));
    EXPECT_GE(kept, 50'000'000u);
}

// A remembered list of some 6 MB, far longer than any this program writes (where it held
// the program at full CPU with no window for over a minute): the start moves it whole into
// a file of its own beside the settings within seconds, the settings keep an empty list,
// and the program then rests instead of reading it at every turn.
TEST_F(ProgramTest, aRememberedListTooLargeToBeOneIsSetAsideAtTheStartInBoundedTime) {
    namespace fs = std::filesystem;
    const fs::path settings = home.path().toStdString() + "/config/tandrel";
    fs::create_directories(settings);
    nlohmann::json list = nlohmann::json::array();
    for (int index = 0; index < 40'000; ++index)
        list.push_back({{"repositoryID", std::string(64, 'a') + std::to_string(index)},
                        {"path", "/media/ann/Drive/Backup " + std::to_string(index)},
                        {"sourceFolder", "/home/ann/Documents"},
                        {"lastOpened", 700000000.0 + index}});
    std::ofstream(settings / "defaults.json") << nlohmann::json{{"rememberedBackups", list}}.dump();
    ASSERT_GT(fs::file_size(settings / "defaults.json"), 6'000'000u);
    const auto setAside = [&]() -> std::optional<fs::path> {
        for (const auto& entry : fs::directory_iterator(settings))
            if (entry.path().filename().string().starts_with("remembered backups set aside"))
                return entry.path();
        return std::nullopt;
    };
    const auto cpuSeconds = [](qint64 pid) { return processorSeconds(pid); };

    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QString::fromUtf8(TANDREL_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(60000));
    // Set aside once the settings hold an empty list; the file is written before that.
    const auto emptied = [&] {
        std::ifstream file(settings / "defaults.json");
        const auto stored = nlohmann::json::parse(file, nullptr, false);
        return stored.is_object() &&
               stored.value("rememberedBackups", nlohmann::json()) == nlohmann::json::array();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return emptied() || program.state() != QProcess::Running; }, 240000));
    ASSERT_TRUE(emptied()) << program.readAllStandardError().toStdString();
    // Bounded in the processor's time, which a loaded machine does not stretch: about 11 s
    // in the sanitized build, start-up included (22 s of the clock beside other work),
    // where such a list held the program for over a minute with no window.
    EXPECT_LT(cpuSeconds(program.processId()), 30.0);
    const auto aside = setAside();
    ASSERT_TRUE(aside);
    ASSERT_TRUE(cameUp(program, instanceSocketIn(home.path() + QStringLiteral("/tandrel"))));
    // Whole in its own file, and only there.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(*aside)), list);
    EXPECT_EQ((fs::status(*aside).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    // At rest from then on: a few seconds pass with little processor time used.
    const double before = cpuSeconds(program.processId());
    QTest::qWait(5000);
    EXPECT_LT(cpuSeconds(program.processId()) - before, 2.5);
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();  // SIGTERM to it alone, never to this process group
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace tandrel::testing::shellTests
