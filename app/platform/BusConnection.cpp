/*
 * Picks or opens a bus connection and makes blocking calls on it, each with its own time limit;
 * reading a property is such a call too, made to the same object.
 */
#include "app/platform/BusConnection.hpp"

#include <QDBusVariant>

#include <atomic>

namespace tandrel::qtplatform {

QDBusConnection busAt(const QString& address, StandardBus otherwise) {
    if (address.isEmpty())
        return otherwise == StandardBus::session ? QDBusConnection::sessionBus()
                                                 : QDBusConnection::systemBus();
    static std::atomic<int> counter{0};
    // Qt returns the existing connection when a name is used again, whatever the address, so the
    // counter gives tandrel-bus-1, then tandrel-bus-2.
    return QDBusConnection::connectToBus(address, QStringLiteral("tandrel-bus-%1").arg(++counter));
}

QDBusMessage callWithin(const QDBusConnection& bus, const BusCall& call, const QString& method,
                        const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(call.service, call.path, call.interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, call.answerWithinMilliseconds);
}

QVariant propertyWithin(const QDBusConnection& bus, const BusCall& call, const QString& name) {
    // The call goes to the Properties interface, so the property's own interface travels as the
    // first argument of Get.
    const BusCall properties{call.service, call.path,
                             QStringLiteral("org.freedesktop.DBus.Properties"),
                             call.answerWithinMilliseconds};
    const QDBusMessage answer =
        callWithin(bus, properties, QStringLiteral("Get"), {call.interface, name});
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1) return {};
    // Get wraps the value in a D-Bus variant, which is taken off here.
    return answer.arguments().front().value<QDBusVariant>().variant();
}

}  // namespace tandrel::qtplatform
