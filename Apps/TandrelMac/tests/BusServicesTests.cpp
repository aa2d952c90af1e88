/*
 * Runs the notifier, the folder opener and the network watcher against fake desktop services on a
 * private message bus. A test registers a fake under the service name and object path the real one
 * uses, then gives the code under test the bus address or a client connection. Answers and signals
 * come in through the event loop, so the tests wait for an expected result with waitUntil and
 * allow time with settle before checking that nothing happened. Other tests leave out the service
 * or the whole bus to pin the fallback behaviour.
 */
#include "Apps/TandrelMac/qtplatform/FileManager.hpp"
#include "Apps/TandrelMac/qtplatform/NetworkWatcher.hpp"
#include "Apps/TandrelMac/qtplatform/Notifier.hpp"
#include "Apps/TandrelMac/tests/EventLoop.hpp"
#include "Apps/TandrelMac/tests/FakeBusServices.hpp"
#include "Apps/TandrelMac/tests/PrivateBus.hpp"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace tandrel::busServicesTests {
namespace {

using qtplatform::NetworkWatcher;
using qtplatform::Notifier;
using testing::waitUntil;

// Members are built in declaration order, so bus has to stay above serverConnection, whose
// initialiser calls bus.connect().
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(
            serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // ExportAllSlots publishes GetCapabilities and Notify under the interface named in the
        // fake's Q_CLASSINFO.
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
    // A stray question would need time to reach the server; checking at once would pass even if
    // one had been sent.
    testing::settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(notifier.askedAlready());
    EXPECT_EQ(server.capabilityQuestions, 0);

    notifier.post(Notifications::Event::backupFailed("The drive was not connected."));
    // The first message has to be through before the second post, because a post made while the
    // capability question is open is dropped.
    ASSERT_TRUE(waitUntil([&] { return posted.count() == 1; }));
    notifier.post(Notifications::Event::nothingBackedUpInDays(9));
    ASSERT_TRUE(waitUntil([&] { return posted.count() == 2; }));

    EXPECT_EQ(server.capabilityQuestions, 1);
    ASSERT_EQ(server.shown.size(), 2u);
    // The fake answers Notify with shown.size() + 1, so 1 and then 2, and the two signals must
    // carry different numbers.
    EXPECT_NE(posted.at(0).at(0).toUInt(), posted.at(1).at(0).toUInt());
    // Expected texts are built from the same events through Notifications::message, so a change of
    // wording needs no change here.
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
        // A missing hint reads as false, so an interrupting message passes whether the hint is
        // absent or set to false.
        EXPECT_EQ(server.shown[i].hints.value(QStringLiteral("suppress-sound")).toBool(),
                  !message->interrupts);
    }
}

TEST_F(NotifierTest, APostWhileTheQuestionIsOpenIsDropped) {
    Notifier notifier(bus.address());
    QSignalSpy posted(&notifier, &Notifier::posted);
    notifier.post(Notifications::Event::driveUnreliable());
    // The event loop has not run since the first post, so its question cannot have been answered
    // yet.
    notifier.post(Notifications::Event::unusualChange());
    ASSERT_TRUE(waitUntil([&] { return posted.count() == 1; }));
    // Gives a second message time to arrive, in case it was held back rather than dropped.
    testing::settle();
    EXPECT_EQ(server.shown.size(), 1u);
}

TEST(Notifier, WithoutABusNothingIsPostedAndNothingHangs) {
    Notifier notifier(QStringLiteral("unix:path=/nonexistent/tandrel-test-bus"));
    QSignalSpy settled(&notifier, &Notifier::permissionSettled);
    notifier.post(Notifications::Event::driveUnreliable());
    // No wait comes before this check: with no bus to connect to, the refusal must be signalled
    // inside post() itself.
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
    // Here the bus exists but nobody owns the notification name, so the refusal comes as an answer
    // and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return settled.count() == 1; }));
    EXPECT_FALSE(settled.at(0).at(0).toBool());
}

TEST(FileManager, TheFolderItselfOpensThroughTheBusThenTheDefaultHandler) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QStringList handled;
    bool handlerAnswers = true;
    const auto handler = [&](const QUrl& address) {
        handled << address.toString();
        return handlerAnswers;
    };
    const QString folder = QStringLiteral("/home/ann/Restored 2026-12-13");
    // QUrl::toString() leaves the space readable instead of writing %20, and the bus call below is
    // expected to carry the same spelling.
    const QString address = QStringLiteral("file:///home/ann/Restored 2026-12-13");
    const QDBusConnection client = bus.connect();

    // No file manager on the bus: the default handler opens it, or nothing does.
    EXPECT_TRUE(qtplatform::FileManager::openFolder(folder, client, handler));
    EXPECT_EQ(handled, QStringList{address});
    // With no file manager present, the handler's own answer becomes the result of openFolder.
    handlerAnswers = false;
    EXPECT_FALSE(qtplatform::FileManager::openFolder(folder, client, handler));

    // A file manager answering on the bus is asked for the folder itself.
    QThread serving;
    serving.start();
    testing::FakeFileManager manager;
    // Slots called over the bus run on the thread the object lives in, so ShowFolders runs on
    // serving while this thread waits.
    manager.moveToThread(&serving);
    QDBusConnection server = bus.connect();
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                      QDBusConnection::ExportAllSlots));
    handled.clear();
    EXPECT_TRUE(qtplatform::FileManager::openFolder(folder, client, handler));
    EXPECT_EQ(manager.folders(), QStringList{address});
    EXPECT_TRUE(handled.isEmpty());
    // Taken off the bus before its thread stops, so no later call is handed to an object whose
    // event loop has ended.
    server.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    serving.quit();
    serving.wait();
}

TEST(NetworkWatcher, MeteredValuesAndChanges) {
    struct Case {
        std::uint32_t metered;
        bool expensive;
    };
    // Only 1 and 3 count as expensive; 0, 2 and 4 do not.
    for (const Case& c :
         {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}}) {
        EXPECT_EQ(NetworkWatcher::fromMetered(c.metered),
                  (NetworkConditions::State{c.expensive, false}));
    }

    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection connection = bus.connect();
    testing::FakeNetworkManager manager(connection);
    // Announced before any watcher exists, so the watcher can learn this first value only by
    // asking for the property.
    manager.setMetered(1);
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"),
                                          &manager, QDBusConnection::ExportAllProperties));

    NetworkWatcher watcher(bus.address());
    EXPECT_EQ(watcher.seen(), NetworkConditions::State::unknown());  // until the first answer
    ASSERT_TRUE(waitUntil([&] { return watcher.seen().isExpensive; }));
    // From here the values reach the running watcher through the PropertiesChanged signal that
    // setMetered sends.
    manager.setMetered(4);
    ASSERT_TRUE(waitUntil([&] { return !watcher.seen().isExpensive; }));
    manager.setMetered(3);
    ASSERT_TRUE(waitUntil([&] { return watcher.seen().isExpensive; }));

    // A change after a watcher is gone reaches nothing.
    {
        NetworkWatcher shortLived(bus.address());
        ASSERT_TRUE(waitUntil([&] { return shortLived.seen().isExpensive; }));
    }
    // Seeing the change in watcher proves it went round the bus after shortLived was destroyed.
    manager.setMetered(2);
    ASSERT_TRUE(waitUntil([&] { return !watcher.seen().isExpensive; }));
}

TEST(NetworkWatcher, WithoutNetworkManagerTheStateStaysUnknown) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    NetworkWatcher watcher(bus.address());
    // Leaves time for the unanswered query to fail, which must not alter the state.
    testing::settle();
    EXPECT_EQ(watcher.seen(), NetworkConditions::State::unknown());
    NetworkWatcher unreachable(QStringLiteral("unix:path=/nonexistent/tandrel-test-bus"));
    EXPECT_EQ(unreachable.seen(), NetworkConditions::State::unknown());
}

}  // namespace
}  // namespace tandrel::busServicesTests
