#include "app/platform/IdleReader.hpp"

#include "app/platform/BusConnection.hpp"
#include "app/platform/XServerIdleTime.hpp"

#include <QDBusMessage>
#include <QVariant>

#include <cstdlib>
#include <string_view>

namespace tandrel::qtplatform {
namespace {

BusCall on(const QString& service, const QString& path, const QString& interface) {
    return {service, path, interface, IdleReader::answerWithinMilliseconds};
}

// One method without arguments that answers with a count of milliseconds.
std::optional<double> askMilliseconds(const QDBusConnection& bus, const BusCall& call,
                                      const QString& method) {
    const QDBusMessage answer = callWithin(bus, call, method);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
        return std::nullopt;
    bool read = false;
    const qulonglong milliseconds = answer.arguments().front().toULongLong(&read);
    if (!read) return std::nullopt;
    return static_cast<double>(milliseconds) / 1000;
}

}  // namespace

IdleReader::Places IdleReader::Places::current() {
    Places places;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    const bool isWayland = (type != nullptr && std::string_view(type) == "wayland") ||
                           (wayland != nullptr && *wayland != '\0');
    if (!isWayland && display != nullptr && *display != '\0') places.xDisplay = display;
    return places;
}

IdleReader::IdleReader(const Clock& clock, Places places)
    : clock_(clock), places_(std::move(places)) {}

std::optional<double> IdleReader::secondsSinceInput() const {
    if (auto seconds = fromIdleMonitor()) return seconds;
    if (auto seconds = fromScreenSaver()) return seconds;
    if (auto seconds = fromXServer()) return seconds;
    return fromLoginManager();
}

std::optional<double> IdleReader::fromIdleMonitor() const {
    return askMilliseconds(busAt(places_.sessionBus, StandardBus::session),
                           on(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                              QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                              QStringLiteral("org.gnome.Mutter.IdleMonitor")),
                           QStringLiteral("GetIdletime"));
}

std::optional<double> IdleReader::fromScreenSaver() const {
    // The desktops that offer this (KDE's among them) answer in milliseconds, although
    // the name once promised seconds; read as seconds it would find the user away
    // while they type.
    return askMilliseconds(busAt(places_.sessionBus, StandardBus::session),
                           on(QStringLiteral("org.freedesktop.ScreenSaver"),
                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                              QStringLiteral("org.freedesktop.ScreenSaver")),
                           QStringLiteral("GetSessionIdleTime"));
}

std::optional<double> IdleReader::fromXServer() const {
    if (!places_.xDisplay) return std::nullopt;
    return XServerIdleTime::seconds(*places_.xDisplay);
}

std::optional<double> IdleReader::fromLoginManager() const {
    const QDBusConnection bus = busAt(places_.systemBus, StandardBus::system);
    const BusCall session = on(QStringLiteral("org.freedesktop.login1"),
                               QStringLiteral("/org/freedesktop/login1/session/auto"),
                               QStringLiteral("org.freedesktop.login1.Session"));
    const QVariant hint = propertyWithin(bus, session, QStringLiteral("IdleHint"));
    if (!hint.isValid()) return std::nullopt;
    bool read = false;
    // Microseconds since 1970 on the wall clock, when the hint last changed; 0 when
    // nothing has ever set it.
    const qulonglong since =
        propertyWithin(bus, session, QStringLiteral("IdleSinceHint")).toULongLong(&read);
    if (!read || since == 0) return std::nullopt;
    // A hint that something has set to "not idle" means the user is there. One that
    // nothing ever set (sway, Hyprland and other sessions without an idle daemon that
    // tells logind) says nothing, and reading it as "input just now" would keep every
    // check that waits for idleness from ever starting.
    if (!hint.toBool()) return 0.0;
    const double seconds = clock_.now().unixTime() - static_cast<double>(since) / 1e6;
    return seconds < 0 ? 0.0 : seconds;
}

}  // namespace tandrel::qtplatform
