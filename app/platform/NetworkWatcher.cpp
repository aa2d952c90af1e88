/*
 * Keeps the latest metered state of the network as NetworkManager tells it over the system bus.
 * The constructor subscribes to property changes and asks once for the present value; both answers
 * pass through fromMetered into take, which stores the state under a lock and signals only a real
 * change. Readers call seen, which copies the state under the same lock.
 */
#include "app/platform/NetworkWatcher.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include "app/platform/BusConnection.hpp"

namespace tandrel::qtplatform {
namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString managerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString metered = QStringLiteral("Metered");

}  // namespace

struct NetworkWatcher::Bus {
    QDBusConnection connection;
};

NetworkWatcher::NetworkWatcher(QString busAddress, QObject* parent)
    : QObject(parent), bus_(std::make_unique<Bus>(Bus{busAt(busAddress, StandardBus::system)})) {
    // Without a bus there is nothing to ask or hear, and the state keeps its initial value.
    if (!bus_->connection.isConnected()) return;
    // Subscribing comes before the question, so a change that happens while the answer is on its
    // way is not missed.
    bus_->connection.connect(service, path, propertiesInterface,
                             QStringLiteral("PropertiesChanged"), this,
                             SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage question =
        QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    question << managerInterface << metered;
    // The call is asynchronous, so construction does not wait for the reply. The watcher is a
    // child of this object and goes with it, so the handler cannot run on a destroyed one.
    auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(question), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         if (reply.isError()) return;  // no NetworkManager: the state stays unknown
                         bool isNumber = false;
                         const uint value = reply.value().variant().toUInt(&isNumber);
                         if (isNumber) take(fromMetered(value));
                     });
}

NetworkWatcher::~NetworkWatcher() {
    // Stop listening before the object goes, so no late change reaches it.
    if (bus_->connection.isConnected())
        bus_->connection.disconnect(service, path, propertiesInterface,
                                    QStringLiteral("PropertiesChanged"), this,
                                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

NetworkConditions::State NetworkWatcher::seen() const {
    const std::lock_guard guard(lock_);
    return seen_;
}

// Values 1 and 3 set the first field; any other number, such as 0 or 2, leaves both fields false.
NetworkConditions::State NetworkWatcher::fromMetered(std::uint32_t value) {
    // Nothing on Linux says "low data mode", so the connection is never constrained.
    return {value == 1 || value == 3, false};
}

void NetworkWatcher::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                       const QStringList&) {
    // The signal is shared by all interfaces of the object and need not mention every property, so
    // other interfaces and changes without this key leave the state alone.
    if (interfaceName != managerInterface) return;
    const auto value = changed.find(metered);
    if (value == changed.end()) return;
    bool isNumber = false;
    const uint number = value->toUInt(&isNumber);
    if (isNumber) take(fromMetered(number));
}

void NetworkWatcher::take(NetworkConditions::State state) {
    {
        const std::lock_guard guard(lock_);
        // The first answer and a change signal may carry the same value; the second of them ends
        // here without a signal.
        if (seen_ == state) return;
        seen_ = state;
    }
    // Emitted after the lock is released, because a directly connected slot may call seen, which
    // takes the same lock.
    Q_EMIT seenChanged();
}

}  // namespace tandrel::qtplatform
