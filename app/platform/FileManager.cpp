#include "app/platform/FileManager.hpp"

#include <QDBusMessage>
#include <QStringList>

namespace tandrel::qtplatform {

bool FileManager::openFolder(const QString& path, const QDBusConnection& bus,
                             const std::function<bool(const QUrl&)>& openWithDefault) {
    const QUrl address = QUrl::fromLocalFile(path);
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
        call << QStringList{address.toString()} << QString();
        const QDBusMessage answer = bus.call(call, QDBus::Block, answerMilliseconds);
        if (answer.type() == QDBusMessage::ReplyMessage) return true;
    }
    return openWithDefault && openWithDefault(address);
}

}  // namespace tandrel::qtplatform
