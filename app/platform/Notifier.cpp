/*
 * Turns events into calls on the desktop's notification server without blocking on the replies.
 * The first event that has a message triggers a capability question, and the reply handler records
 * the answer, announces it and sends that first message itself. Later events follow the recorded
 * answer. Replies arrive through the Qt event loop, so nothing settles until control returns to
 * it.
 */
#include "app/platform/Notifier.hpp"

#include "app/platform/BusConnection.hpp"
#include "core/util/Bundle.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tandrel::qtplatform {
namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

struct Notifier::Bus {
    QDBusConnection connection;
};

Notifier::Notifier(QString busAddress, QObject* parent)
    : QObject(parent), bus_(std::make_unique<Bus>(Bus{busAt(busAddress, StandardBus::session)})) {}

Notifier::~Notifier() = default;

// An event without a message returns before the flag is touched, so it does not use up the run's
// only question.
void Notifier::post(const Notifications::Event& event) {
    const auto message = Notifications::message(event);
    if (!message) return;
    if (askedAlready_) {
        if (allowed_) send(*message);
        return;
    }
    // Set before the call goes out, so a second post cannot ask again while the reply is pending.
    // Without a connection the signal fires inside post() itself, and allowed_ keeps its initial
    // false.
    askedAlready_ = true;
    if (!bus_->connection.isConnected()) {
        Q_EMIT permissionSettled(false);
        return;
    }
    // Any answer from a server, even an empty list of capabilities, means there is
    // someone to show notifications.
    const QDBusMessage question =
        QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                       QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(question), this);
    // The handler holds its own copy of the message because the local one is gone when the reply
    // comes. It stores allowed_ before emitting, so a slot that calls allowed() sees the new
    // answer.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, message = *message](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                allowed_ = !call->isError();
                Q_EMIT permissionSettled(allowed_);
                if (allowed_) send(message);
            });
}

void Notifier::send(const Notifications::Message& message) {
    QVariantMap hints;
    if (const auto& id = Bundle::main().identifier)
        hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(*id));
    if (message.interrupts) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    QDBusMessage request = QDBusMessage::createMethodCall(
        notificationService, notificationPath, notificationInterface, QStringLiteral("Notify"));
    // Notify matches its arguments by position and D-Bus type, hence the explicit quint32 and
    // qint32. The 0 replaces no earlier notification, and -1 leaves the display time to the
    // server.
    request << QStringLiteral("Tandrel") << quint32(0) << QString()
            << QString::fromStdString(message.title) << QString::fromStdString(message.body)
            << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                // The typed reply also counts a value of another type as an error, so posted()
                // carries only a real identifier.
                const QDBusPendingReply<quint32> reply = *call;
                if (!reply.isError()) Q_EMIT posted(reply.value());
            });
}

}  // namespace tandrel::qtplatform
