#include "app/platform/ComputerName.hpp"

#include "app/platform/BusConnection.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QDBusInterface>
#include <QSysInfo>
#include <QVariant>

namespace tandrel::qtplatform::ComputerName {
namespace {

// hostnamed starts on demand; a bus that does not answer soon counts as no answer.
constexpr int answerWithinMilliseconds = 2'000;

}  // namespace

std::optional<std::string> read(const QString& systemBus) {
    QDBusInterface hostnamed(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.hostname1"), busAt(systemBus, StandardBus::system));
    if (hostnamed.isValid()) {
        hostnamed.setTimeout(answerWithinMilliseconds);
        const QString pretty = hostnamed.property("PrettyHostname").toString().trimmed();
        if (!pretty.isEmpty()) return pretty.toStdString();
    }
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
