#pragma once
// A private session bus for one test: started with dbus-run-session, which runs a bus
// daemon for as long as its child lives. The child prints the bus's address and waits
// for its input to close; closing it ends the child, the daemon and the session.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QThread>

#include <atomic>

namespace tandrel::testing {

class PrivateBus {
public:
    PrivateBus() {
        session_.start(QStringLiteral("dbus-run-session"),
                       {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; read ignored")});
        if (!session_.waitForStarted(60'000)) return;
        while (!session_.canReadLine() && session_.waitForReadyRead(60'000)) {
        }
        address_ = QString::fromUtf8(session_.readLine()).trimmed();
    }
    ~PrivateBus() {
        session_.closeWriteChannel();
        if (!session_.waitForFinished(10'000)) {
            session_.kill();
            session_.waitForFinished(5'000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    bool isRunning() const { return !address_.isEmpty(); }

    // A connection of the test's own, for serving fake services.
    QDBusConnection connect() const {
        static std::atomic<int> counter{0};
        return QDBusConnection::connectToBus(address_,
                                             QStringLiteral("tandrel-test-%1").arg(++counter));
    }

private:
    QProcess session_;
    QString address_;
};

// A fake service on a private bus, answering from a thread of its own so that the
// test's blocking calls are answered. Going, it takes the fake off the bus and ends
// the thread; the fake must outlive it.
class ServedFake {
public:
    ServedFake(const PrivateBus& bus, QObject& fake, const QString& service, QString path,
               QDBusConnection::RegisterOptions options)
        : connection_(bus.connect()), path_(std::move(path)) {
        thread_.start();
        fake.moveToThread(&thread_);
        serving_ = connection_.registerService(service) &&
                   connection_.registerObject(path_, &fake, options);
    }
    ~ServedFake() {
        connection_.unregisterObject(path_);
        thread_.quit();
        thread_.wait();
    }
    ServedFake(const ServedFake&) = delete;
    ServedFake& operator=(const ServedFake&) = delete;

    bool isServing() const { return serving_; }

private:
    QDBusConnection connection_;
    QString path_;
    QThread thread_;
    bool serving_ = false;
};

}  // namespace tandrel::testing
