#include "app/model/central/OffThreadReading.hpp"
#include "app/platform/ComputerName.hpp"
#include "app/platform/FileManager.hpp"
#include "app/platform/IdleReader.hpp"
#include "app/platform/NetworkWatcher.hpp"
#include "app/platform/Notifier.hpp"
#include "app/platform/PowerReader.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "app/tests/support/FakeBusServices.hpp"
#include "app/tests/support/PrivateBus.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <latch>

namespace tandrel::busServicesTests {
namespace {

using qtplatform::NetworkWatcher;
using qtplatform::Notifier;
using testing::waitUntil;

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(
            serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(
            serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                            &server, QDBusConnection::ExportAllSlots));
    }

    testing::PrivateBus bus;
    QDBusConnection serverConnection = bus.connect();
    testing::FakeNotificationServer server;
};

TEST_F(NotifierTest, AsksOnceThenPostsEachMessage) {
    Notifier notifier(bus.address());
    QSignalSpy posted(&notifier, &Notifier::posted);

    notifier.post(Notifications::Event::backupSucceeded());  // no message: nothing asked
    testing::settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(notifier.askedAlready());
    EXPECT_EQ(server.capabilityQuestions, 0);

    notifier.post(Notifications::Event::backupFailed("The drive was not connected."));
    ASSERT_TRUE(waitUntil([&] { return posted.count() == 1; }));
    notifier.post(Notifications::Event::nothingBackedUpInDays(9));
    ASSERT_TRUE(waitUntil([&] { return posted.count() == 2; }));

    EXPECT_EQ(server.capabilityQuestions, 1);
    ASSERT_EQ(server.shown.size(), 2u);
    EXPECT_NE(posted.at(0).at(0).toUInt(), posted.at(1).at(0).toUInt());
    for (std::size_t i = 0; i < 2; ++i) {
        const auto message = Notifications::message(
            i == 0 ? Notifications::Event::backupFailed("The drive was not connected.")
                   : Notifications::Event::nothingBackedUpInDays(9));
        ASSERT_TRUE(message);
        EXPECT_EQ(server.shown[i].summary.toStdString(), message->title);
        EXPECT_EQ(server.shown[i].body.toStdString(), message->body);
        EXPECT_EQ(server.shown[i].appName, QStringLiteral("Tandrel"));
        // Only a message that interrupts asks for a sound.
        EXPECT_EQ(server.shown[i].hints.contains(QStringLiteral("sound-name")),
                  message->interrupts);
        EXPECT_EQ(server.shown[i].hints.value(QStringLiteral("suppress-sound")).toBool(),
                  !message->interrupts);
    }
}

TEST_F(NotifierTest, APostWhileTheQuestionIsOpenIsDropped) {
    Notifier notifier(bus.address());
    QSignalSpy posted(&notifier, &Notifier::posted);
    notifier.post(Notifications::Event::driveUnreliable());
    notifier.post(Notifications::Event::unusualChange());
    ASSERT_TRUE(waitUntil([&] { return posted.count() == 1; }));
    testing::settle();
    EXPECT_EQ(server.shown.size(), 1u);
}

TEST(Notifier, WithoutABusNothingIsPostedAndNothingHangs) {
    Notifier notifier(QStringLiteral("unix:path=/nonexistent/tandrel-test-bus"));
    QSignalSpy settled(&notifier, &Notifier::permissionSettled);
    notifier.post(Notifications::Event::driveUnreliable());
    ASSERT_EQ(settled.count(), 1);
    EXPECT_FALSE(settled.at(0).at(0).toBool());
    notifier.post(Notifications::Event::driveUnreliable());
    EXPECT_TRUE(notifier.askedAlready());
    EXPECT_FALSE(notifier.allowed());
}

TEST(Notifier, ABusWithoutAServerMeansNotAllowed) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    Notifier notifier(bus.address());
    QSignalSpy settled(&notifier, &Notifier::permissionSettled);
    notifier.post(Notifications::Event::driveUnreliable());
    ASSERT_TRUE(waitUntil([&] { return settled.count() == 1; }));
    EXPECT_FALSE(settled.at(0).at(0).toBool());
}

// The folder itself (a restored folder), or an item shown in its folder (the program).
TEST(FileManager, TheFolderItselfOpensThroughTheBusAndOnlyThere) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString folder = QStringLiteral("/home/ann/Restored 2026-12-13");
    const QString address = QStringLiteral("file:///home/ann/Restored 2026-12-13");
    const QDBusConnection client = bus.connect();

    // No file manager on the bus: nothing opened it, whatever opener the desktop has.
    EXPECT_FALSE(qtplatform::FileManager::openFolder(folder, client));
    EXPECT_FALSE(qtplatform::FileManager::openFolder(folder, QDBusConnection(QString())));
    EXPECT_FALSE(qtplatform::FileManager::showItem(folder, client));

    // A file manager answering on the bus is asked for the folder itself.
    QThread serving;
    serving.start();
    testing::FakeFileManager manager;
    manager.moveToThread(&serving);
    QDBusConnection server = bus.connect();
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                      QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(qtplatform::FileManager::openFolder(folder, client));
    EXPECT_EQ(manager.folders(), QStringList{address});
    EXPECT_TRUE(qtplatform::FileManager::showItem(folder, client));
    EXPECT_EQ(manager.items(), QStringList{address});
    server.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    serving.quit();
    serving.wait();
}

TEST(NetworkWatcher, MeteredValuesAndChanges) {
    struct Case {
        std::uint32_t metered;
        bool expensive;
    };
    for (const Case& c :
         {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}}) {
        EXPECT_EQ(NetworkWatcher::fromMetered(c.metered),
                  (NetworkConditions::State{c.expensive, false}));
    }

    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection connection = bus.connect();
    testing::FakeNetworkManager manager(connection);
    manager.setMetered(1);
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"),
                                          &manager, QDBusConnection::ExportAllProperties));

    NetworkWatcher watcher(bus.address());
    EXPECT_EQ(watcher.seen(), NetworkConditions::State::unknown());  // until the first answer
    ASSERT_TRUE(waitUntil([&] { return watcher.seen().isExpensive; }));
    manager.setMetered(4);
    ASSERT_TRUE(waitUntil([&] { return !watcher.seen().isExpensive; }));
    manager.setMetered(3);
    ASSERT_TRUE(waitUntil([&] { return watcher.seen().isExpensive; }));

    // A change after a watcher is gone reaches nothing.
    {
        NetworkWatcher shortLived(bus.address());
        ASSERT_TRUE(waitUntil([&] { return shortLived.seen().isExpensive; }));
    }
    manager.setMetered(2);
    ASSERT_TRUE(waitUntil([&] { return !watcher.seen().isExpensive; }));
}

TEST(NetworkWatcher, WithoutNetworkManagerTheStateStaysUnknown) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    NetworkWatcher watcher(bus.address());
    testing::settle();
    EXPECT_EQ(watcher.seen(), NetworkConditions::State::unknown());
    NetworkWatcher unreachable(QStringLiteral("unix:path=/nonexistent/tandrel-test-bus"));
    EXPECT_EQ(unreachable.seen(), NetworkConditions::State::unknown());
}

// The computer's name: the pretty host name where hostnamed has one, else the host name.
TEST(ComputerName, ThePrettyHostNameFirstThenTheHostName) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const std::string host = QSysInfo::machineHostName().toStdString();
    ASSERT_FALSE(host.empty());
    const QString nowhere = QStringLiteral("unix:path=/nonexistent/tandrel-test-bus");
    EXPECT_EQ(qtplatform::ComputerName::read(nowhere), host);
    EXPECT_EQ(qtplatform::ComputerName::read(bus.address()), host);

    QThread serving;
    serving.start();
    testing::FakeHostnamed hostnamed;
    hostnamed.moveToThread(&serving);
    QDBusConnection server = bus.connect();
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.hostname1")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/hostname1"), &hostnamed,
                                      QDBusConnection::ExportAllProperties));
    EXPECT_EQ(qtplatform::ComputerName::read(bus.address()), host);  // no pretty name set
    hostnamed.setText(QStringLiteral(" Ann\u2019s Laptop "));
    EXPECT_EQ(qtplatform::ComputerName::read(bus.address()), "Ann\u2019s Laptop");
    EXPECT_EQ(qtplatform::ComputerName::orThisComputer(bus.address()), "Ann\u2019s Laptop");
    EXPECT_EQ(qtplatform::ComputerName::orAComputer(bus.address()), "Ann\u2019s Laptop");

    // A hostnamed that does not answer gives way to the host name within the bound, not
    // after the 25 s Qt would wait for it to describe itself. Measured against ten times
    // the bound, so that only a call left unbounded fails it.
    std::latch answering{1};
    QMetaObject::invokeMethod(&hostnamed, [&] { answering.wait(); });
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(qtplatform::ComputerName::read(bus.address()), host);
    EXPECT_LT(took.elapsed(), 10 * qtplatform::ComputerName::answerWithinMilliseconds);
    answering.count_down();
    server.unregisterObject(QStringLiteral("/org/freedesktop/hostname1"));
    serving.quit();
    serving.wait();
}

// Each idle source over a private bus: the reader takes the first that answers, in the
// order GNOME's idle monitor, the screen saver service, the login manager, and a name
// on the bus without its object behind it counts as not answering.
TEST(IdleReader, TheFirstSourceThatAnswersDecides) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    FixedClock clock(Date::fromUnixTime(1'772'445'600));
    const qtplatform::IdleReader reader(clock, {bus.address(), bus.address(), std::nullopt});
    const auto answers = [&] {
        return std::vector<std::optional<double>>{
            reader.secondsSinceInput(), reader.fromIdleMonitor(), reader.fromScreenSaver(),
            reader.fromLoginManager()};
    };
    using Answers = std::vector<std::optional<double>>;
    EXPECT_EQ(answers(), (Answers{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

    QThread serving;
    serving.start();
    testing::FakeIdleMonitor monitor;
    testing::FakeScreenSaver screenSaver;
    testing::FakeLoginSession login;
    for (QObject* fake : std::initializer_list<QObject*>{&monitor, &screenSaver, &login})
        fake->moveToThread(&serving);
    QDBusConnection server = bus.connect();
    const auto serve = [&](const char* name, const char* path, QObject* fake) {
        ASSERT_TRUE(server.registerService(QString::fromLatin1(name)));
        if (fake != nullptr) {
            ASSERT_TRUE(server.registerObject(
                QString::fromLatin1(path), fake,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        }
    };

    // The login manager: a hint nothing ever set (no idle-since time) does not answer;
    // a session told it is not idle was touched just now; an idle one since the moment
    // it says.
    serve("org.freedesktop.login1", "/org/freedesktop/login1/session/auto", &login);
    EXPECT_EQ(answers(), (Answers{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    login.sinceMicroseconds = static_cast<qulonglong>(clock.now().unixTime() - 30) * 1'000'000;
    EXPECT_EQ(answers(), (Answers{0.0, std::nullopt, std::nullopt, 0.0}));
    login.idle = true;
    login.sinceMicroseconds = static_cast<qulonglong>(clock.now().unixTime() - 600) * 1'000'000;
    EXPECT_EQ(answers(), (Answers{600.0, std::nullopt, std::nullopt, 600.0}));

    // A name without the object behind it does not answer; the next source does.
    serve("org.gnome.Mutter.IdleMonitor", "", nullptr);
    EXPECT_EQ(answers(), (Answers{600.0, std::nullopt, std::nullopt, 600.0}));

    // The screen saver service answers in milliseconds, before the login manager.
    screenSaver.milliseconds = 450'000;
    serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", &screenSaver);
    EXPECT_EQ(answers(), (Answers{450.0, std::nullopt, 450.0, 600.0}));

    // GNOME's idle monitor, in milliseconds too, comes first of all.
    monitor.milliseconds = 1'500;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                      &monitor, QDBusConnection::ExportAllSlots));
    EXPECT_EQ(answers(), (Answers{1.5, 1.5, 450.0, 600.0}));

    for (const char* path : {"/org/gnome/Mutter/IdleMonitor/Core", "/org/freedesktop/ScreenSaver",
                             "/org/freedesktop/login1/session/auto"})
        server.unregisterObject(QString::fromLatin1(path));
    serving.quit();
    serving.wait();
}

// The idle sources served on a private bus, each on a thread of its own so that one
// can be kept busy (a desktop shell that hangs) while the other answers.
class IdleSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(servedMonitor.isServing());
        ASSERT_TRUE(servedScreenSaver.isServing());
        monitor.milliseconds = 1'500;
        screenSaver.milliseconds = 450'000;
    }
    void TearDown() override { monitorFree.count_down(); }
    // Keeps the idle monitor's thread busy until the test ends.
    void hangTheMonitor() {
        QMetaObject::invokeMethod(&monitor, [this] { monitorFree.wait(); });
    }

    testing::PrivateBus bus;
    testing::FakeIdleMonitor monitor;
    testing::FakeScreenSaver screenSaver;
    std::latch monitorFree{1};
    testing::ServedFake servedMonitor{bus, monitor, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                      QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                      QDBusConnection::ExportAllSlots};
    testing::ServedFake servedScreenSaver{
        bus, screenSaver, QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"), QDBusConnection::ExportAllSlots};
    FixedClock clock{Date::fromUnixTime(1'772'445'600)};
    const qtplatform::IdleReader reader{clock, {bus.address(), bus.address(), std::nullopt}};
};

// The reader as the scheduling loop asks it: on a worker, its answer handed back to
// the window's thread.
TEST_F(IdleSourcesTest, TheReaderAnswersFromAWorker) {
    std::optional<std::optional<double>> answer;
    model::OffThreadReading<std::optional<double>> reading(
        [this] { return reader.secondsSinceInput(); }, std::nullopt);
    reading.ask([&](const std::optional<double>& seconds) { answer = seconds; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, std::chrono::minutes(2)));
    EXPECT_EQ(*answer, 1.5);
}

// A source that hangs counts as not answering once its bound has passed, and the next
// one decides. The bound holds for the whole call: the reader never first asks the
// service to describe itself, which Qt would wait 25 s for. Measured against ten times
// the bound, so that only a call left unbounded fails it.
TEST_F(IdleSourcesTest, ASourceThatHangsGivesWayToTheNextWithinItsBound) {
    hangTheMonitor();
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(reader.fromIdleMonitor(), std::nullopt);
    EXPECT_LT(took.elapsed(), 10 * qtplatform::IdleReader::answerWithinMilliseconds);
    EXPECT_EQ(reader.secondsSinceInput(), 450.0);
}

// Power saving is power-profiles-daemon's "power-saver" profile; any other profile, or
// no daemon at all, is not power saving.
TEST(PowerReader, PowerSavingIsThePowerSaverProfile) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QTemporaryDir supplies;  // no supplies: mains power, no charge known
    const qtplatform::PowerReader reader(supplies.path().toStdString(), bus.address());
    EXPECT_EQ(reader.current(), (PowerConditions::State{false, std::nullopt, false, false}));

    testing::FakePowerProfiles profiles;
    const testing::ServedFake served(bus, profiles, QStringLiteral("net.hadess.PowerProfiles"),
                                     QStringLiteral("/net/hadess/PowerProfiles"),
                                     QDBusConnection::ExportAllProperties);
    ASSERT_TRUE(served.isServing());
    for (const auto& [profile, saving] :
         {std::pair{"balanced", false}, std::pair{"power-saver", true},
          std::pair{"performance", false}}) {
        SCOPED_TRACE(profile);
        profiles.setText(QString::fromLatin1(profile));
        EXPECT_EQ(reader.current(), (PowerConditions::State{false, std::nullopt, saving, false}));
    }
}

// No bus at all and no X display: nothing is known, and nothing hangs.
TEST(IdleReader, WithoutAnySourceNothingIsKnown) {
    FixedClock clock(Date::fromUnixTime(1'772'445'600));
    const QString nowhere = QStringLiteral("unix:path=/nonexistent/tandrel-test-bus");
    const qtplatform::IdleReader reader(clock, {nowhere, nowhere, std::nullopt});
    EXPECT_EQ(reader.secondsSinceInput(), std::nullopt);
    const qtplatform::IdleReader noDisplay(clock, {nowhere, nowhere, ":4077"});
    EXPECT_EQ(noDisplay.fromXServer(), std::nullopt);
    EXPECT_EQ(noDisplay.secondsSinceInput(), std::nullopt);
}

// An X server of the test's own, which has seen no input since it started.
TEST(IdleReader, TheXServerTellsTheTimeSinceItsLastInput) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
    QProcess server;
    // It writes its display number once it accepts connections. Without "-noreset" it
    // starts over each time its last client leaves and refuses the next one meanwhile:
    // the reader asks on a connection of its own each time, and a session's server
    // always has clients.
    server.start(program,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ASSERT_TRUE(server.waitForStarted(60'000));
    while (!server.canReadLine() && server.waitForReadyRead(60'000)) {
    }
    const std::string display = ":" + QString::fromUtf8(server.readLine()).trimmed().toStdString();
    ASSERT_GT(display.size(), 1u);

    FixedClock clock(Date::fromUnixTime(1'772'445'600));
    const QString nowhere = QStringLiteral("unix:path=/nonexistent/tandrel-test-bus");
    const qtplatform::IdleReader reader(clock, {nowhere, nowhere, display});
    const auto seconds = reader.fromXServer();
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 0.0);
    EXPECT_TRUE(reader.secondsSinceInput());  // no bus answers; the X server does
    server.terminate();
    server.waitForFinished(10'000);
}

}  // namespace
}  // namespace tandrel::busServicesTests
