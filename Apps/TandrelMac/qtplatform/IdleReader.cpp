/*
 * Asks logind over D-Bus for the session's idle state on every call, keeping nothing between
 * calls, and turns it into seconds without input. An empty result means unknown, while 0.0 means
 * in use now.
 */
#include "Apps/TandrelMac/qtplatform/IdleReader.hpp"

#include "Apps/TandrelMac/qtplatform/BusConnection.hpp"

#include <QDBusInterface>
#include <QVariant>

namespace tandrel::qtplatform {

IdleReader::IdleReader(const Clock& clock, QString systemBus)
    : clock_(clock), systemBus_(std::move(systemBus)) {}

std::optional<double> IdleReader::secondsSinceInput() const {
    QDBusInterface session(QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/freedesktop/login1/session/auto"),
                           QStringLiteral("org.freedesktop.login1.Session"),
                           busAt(systemBus_, StandardBus::system));
    if (!session.isValid()) return std::nullopt;
    const QVariant hint = session.property("IdleHint");
    if (!hint.isValid()) return std::nullopt;
    // Not idle is a definite answer, so IdleSinceHint is not read at all.
    if (!hint.toBool()) return 0.0;
    bool read = false;
    // Microseconds since 1970 on the wall clock.
    const qulonglong since = session.property("IdleSinceHint").toULongLong(&read);
    if (!read || since == 0) return std::nullopt;
    // An idle start of 1000000000 microseconds is 1000 s, so at clock time 1060 this gives 60.0. A
    // wall clock set back could make it negative, hence the floor of zero.
    const double seconds = clock_.now().unixTime() - static_cast<double>(since) / 1e6;
    return seconds < 0 ? 0.0 : seconds;
}

}  // namespace tandrel::qtplatform
