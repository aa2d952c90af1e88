/*
 * Asks the host name service on the bus for the pretty name and falls back to the name the machine
 * itself reports. Both wrappers go through the same lookup and differ only in the localized words
 * they use when it finds nothing.
 */
#include "app/platform/ComputerName.hpp"

#include "app/platform/BusConnection.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QSysInfo>
#include <QVariant>

namespace tandrel::qtplatform::ComputerName {
std::optional<std::string> read(const QString& systemBus) {
    const BusCall hostnamed{QStringLiteral("org.freedesktop.hostname1"),
                            QStringLiteral("/org/freedesktop/hostname1"),
                            QStringLiteral("org.freedesktop.hostname1"), answerWithinMilliseconds};
    const QString pretty = propertyWithin(busAt(systemBus, StandardBus::system), hostnamed,
                                          QStringLiteral("PrettyHostname"))
                               .toString()
                               .trimmed();
    // A property that could not be read converts to an empty string, and trimming empties a name
    // made only of spaces, so both go on to the host name.
    if (!pretty.isEmpty()) return pretty.toStdString();
    const std::string host = QSysInfo::machineHostName().toStdString();
    if (host.empty()) return std::nullopt;
    return host;
}

std::string orThisComputer(const QString& systemBus) {
    return read(systemBus).value_or(localized("This computer"));
}

std::string orAComputer(const QString& systemBus) {
    return read(systemBus).value_or(localized("A computer"));
}

}  // namespace tandrel::qtplatform::ComputerName
