#include "app/platform/BusConnection.hpp"

#include <atomic>

namespace tandrel::qtplatform {

QDBusConnection busAt(const QString& address, StandardBus otherwise) {
    if (address.isEmpty())
        return otherwise == StandardBus::session ? QDBusConnection::sessionBus()
                                                 : QDBusConnection::systemBus();
    static std::atomic<int> counter{0};
    return QDBusConnection::connectToBus(address, QStringLiteral("tandrel-bus-%1").arg(++counter));
}

}  // namespace tandrel::qtplatform
