#pragma once
// The bus a system layer talks on: the standard one, or one at a given address (a
// private bus in tests). Each connection to a given address gets a name of its own.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

namespace tandrel::qtplatform {

enum class StandardBus { session, system };

QDBusConnection busAt(const QString& address, StandardBus otherwise);

// Where a bus call goes and how long its answer may take.
struct BusCall {
    QString service;
    QString path;
    QString interface;
    int answerWithinMilliseconds;
};

// Calls `method` and returns the answer, or an error message when the service does not
// answer in time. Made directly rather than through QDBusInterface, which first asks
// the service to describe itself and waits for that answer for Qt's default 25 s.
QDBusMessage callWithin(const QDBusConnection& bus, const BusCall& call, const QString& method,
                        const QVariantList& arguments = {});
// A property's value, or an invalid value when the service does not answer in time.
QVariant propertyWithin(const QDBusConnection& bus, const BusCall& call, const QString& name);

}  // namespace tandrel::qtplatform
