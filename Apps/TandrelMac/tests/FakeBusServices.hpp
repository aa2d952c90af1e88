#pragma once
// Stand-ins for the desktop's bus services: a file manager and a notification server
// that record what they are asked to show, and NetworkManager with a Metered property
// the test sets.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <vector>

namespace tandrel::testing {

// The freedesktop file manager interface, recording the folders it is asked to open.
// Lives on a thread of its own, so a blocking call from the test's thread is answered.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList folders() const {
        const std::lock_guard lock(mutex_);
        return folders_;
    }

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString&) {
        const std::lock_guard lock(mutex_);
        folders_ << uris;
    }

private:
    mutable std::mutex mutex_;
    QStringList folders_;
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

}  // namespace tandrel::testing
