#pragma once
// The bus a system layer talks on: the standard one, or one at a given address (a
// private bus in tests). Each connection to a given address gets a name of its own.

#include <QDBusConnection>
#include <QString>

namespace tandrel::qtplatform {

enum class StandardBus { session, system };

QDBusConnection busAt(const QString& address, StandardBus otherwise);

}  // namespace tandrel::qtplatform
