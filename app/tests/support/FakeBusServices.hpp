#pragma once
// Stand-ins for the desktop's bus services: a file manager and a notification server
// that record what they are asked to show, NetworkManager with a Metered property the
// test sets, the idle sources with the idle time the test sets, hostnamed and the power
// profile daemon.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <vector>

namespace tandrel::testing {

// The freedesktop file manager interface, recording the folders it is asked to open and
// the items it is asked to show.
// Lives on a thread of its own, so a blocking call from the test's thread is answered.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList folders() const {
        const std::lock_guard lock(mutex_);
        return folders_;
    }
    QStringList items() const {
        const std::lock_guard lock(mutex_);
        return items_;
    }

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString&) {
        const std::lock_guard lock(mutex_);
        folders_ << uris;
    }
    void ShowItems(const QStringList& uris, const QString&) {
        const std::lock_guard lock(mutex_);
        items_ << uris;
    }

private:
    mutable std::mutex mutex_;
    QStringList folders_;
    QStringList items_;
};

class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
        uint id;
    };

    int capabilityQuestions = 0;
    std::vector<Shown> shown;

public Q_SLOTS:
    QStringList GetCapabilities() {
        ++capabilityQuestions;
        return {QStringLiteral("body"), QStringLiteral("sound")};
    }
    uint Notify(const QString& appName, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        const uint id = static_cast<uint>(shown.size()) + 1;
        shown.push_back({appName, summary, body, hints, id});
        return id;
    }
};

class FakeNetworkManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint Metered READ metered)
public:
    explicit FakeNetworkManager(QDBusConnection connection) : connection_(std::move(connection)) {}

    uint metered() const { return metered_; }
    // Changes the value and announces it as NetworkManager does.
    void setMetered(uint value) {
        metered_ = value;
        QDBusMessage changed = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/NetworkManager"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        changed << QStringLiteral("org.freedesktop.NetworkManager")
                << QVariantMap{{QStringLiteral("Metered"), QVariant::fromValue(value)}}
                << QStringList();
        connection_.send(changed);
    }

private:
    QDBusConnection connection_;
    uint metered_ = 0;
};

// The idle sources of the desktops, each answering with the value the test set. They
// live on a thread of their own, so the reader's blocking calls are answered.
class FakeIdleMonitor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    std::atomic<qulonglong> milliseconds{0};
public Q_SLOTS:
    qulonglong GetIdletime() const { return milliseconds; }
};

class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    std::atomic<uint> milliseconds{0};
public Q_SLOTS:
    uint GetSessionIdleTime() const { return milliseconds; }
};

class FakeLoginSession final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool IdleHint READ idleHint)
    Q_PROPERTY(qulonglong IdleSinceHint READ idleSinceHint)
public:
    std::atomic<bool> idle{false};
    std::atomic<qulonglong> sinceMicroseconds{0};
    bool idleHint() const { return idle; }
    qulonglong idleSinceHint() const { return sinceMicroseconds; }
};

// A service with one text property, which the test sets while the service's thread
// reads it.
class FakeTextProperty : public QObject {
public:
    explicit FakeTextProperty(QString text = {}) : text_(std::move(text)) {}
    QString text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }
    void setText(QString text) {
        const std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    QString text_;
};

// hostnamed, with the pretty host name the test sets.
class FakeHostnamed final : public FakeTextProperty {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ text)
};

// power-profiles-daemon, with the active profile the test sets.
class FakePowerProfiles final : public FakeTextProperty {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ text)
public:
    FakePowerProfiles() : FakeTextProperty(QStringLiteral("balanced")) {}
};

}  // namespace tandrel::testing
