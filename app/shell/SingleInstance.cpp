#include "app/shell/SingleInstance.hpp"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace tandrel::shell {
namespace {
constexpr int waitMilliseconds = 1000;
const QByteArray showRequest = QByteArrayLiteral("show\n");
}  // namespace

QString SingleInstance::standardPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/tandrel.socket");
    return QDir::tempPath() + QStringLiteral("/tandrel-%1.socket").arg(::getuid());
}

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {}

bool SingleInstance::claim() {
    QLocalSocket other;
    other.connectToServer(path_);
    if (other.waitForConnected(waitMilliseconds)) {
        other.write(showRequest);
        other.waitForBytesWritten(waitMilliseconds);
        other.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket left by an instance that crashed is in the way.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) return true;  // run all the same, only unfindable
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(showRequest)) Q_EMIT showRequested();
            });
        }
    });
    return true;
}

}  // namespace tandrel::shell
