/*
 * Sends one blocking call to the desktop's file manager and turns the kind of answer into true or
 * false. Both public functions share that call and differ only in the method they name.
 */
#include "app/platform/FileManager.hpp"

#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace tandrel::qtplatform {

namespace {

// One call of the file manager interface with one item; true once it was answered.
bool ask(const QString& method, const QString& path, const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    // The interface expects a list of URIs and then a startup ID, so the single path travels as a
    // list of one file URL.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage answer = bus.call(call, QDBus::Block, FileManager::answerMilliseconds);
    // A timeout arrives as an error message, just as a refusal does, so both give false.
    return answer.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

bool FileManager::openFolder(const QString& path, const QDBusConnection& bus) {
    return ask(QStringLiteral("ShowFolders"), path, bus);
}

bool FileManager::showItem(const QString& path, const QDBusConnection& bus) {
    return ask(QStringLiteral("ShowItems"), path, bus);
}

}  // namespace tandrel::qtplatform
