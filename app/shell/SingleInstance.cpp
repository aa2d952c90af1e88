#include "app/shell/SingleInstance.hpp"

#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>

#include <cerrno>

namespace tandrel::shell {
namespace {
constexpr int waitMilliseconds = 1000;
const QByteArray showRequest = QByteArrayLiteral("show\n");

// The folder at `path`, made private (0700) when missing; true when it is now a real
// folder (no link) of this user's that no one else may write in.
bool privateFolderAt(const QByteArray& path) {
    const int made = SystemCalls::makeFolderAt(AT_FDCWD, path.constData(), 0700);
    if (made != 0 && made != EEXIST) return false;
    // Judged and narrowed through one descriptor, so a link put in its place meanwhile
    // is never followed.
    const FileDescriptor folder =
        SystemCalls::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat info {};
    if (!folder.isOpen() || !SystemCalls::status(folder.get(), info) || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    return (info.st_mode & 077) == 0 || SystemCalls::changeMode(folder.get(), 0700) == 0;
}

}  // namespace

QString SingleInstance::standardPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/tandrel.socket");
    return {};
}

std::optional<QString> SingleInstance::privateFolder(const QString& home) {
    if (!home.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QByteArray cache = QFile::encodeName(home) + "/.cache";
    // The cache folder is made as the desktop makes it; it only has to be one that no
    // one else can make things in (a group of the user's own, as many systems give each
    // user, is the user).
    struct stat info {};
    if (!SystemCalls::statusAt(AT_FDCWD, cache.constData(), info)) {
        if (errno != ENOENT || SystemCalls::makeFolderAt(AT_FDCWD, cache.constData(), 0700) != 0)
            return std::nullopt;
    } else if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 002) != 0 ||
               ((info.st_mode & 020) != 0 && info.st_gid != ::getgid())) {
        // Others who may write in it could put a folder of theirs in place of ours.
        return std::nullopt;
    }
    const QByteArray folder = cache + "/tandrel";
    if (!privateFolderAt(folder)) return std::nullopt;
    return QFile::decodeName(folder);
}

QStringList SingleInstance::standardPaths() {
    QStringList paths;
    if (const QString runtime = standardPath(); !runtime.isEmpty()) paths << runtime;
    // A home shared by several computers holds one socket for each.
    if (const auto folder = privateFolder(QString::fromStdString(HomeFolder::current())))
        paths << *folder + QStringLiteral("/instance-%1.socket")
                               .arg(QSysInfo::machineHostName().remove(QLatin1Char('/')));
    return paths;
}

SingleInstance::SingleInstance(QStringList paths, QObject* parent)
    : QObject(parent), paths_(std::move(paths)) {}

bool SingleInstance::claim() {
    for (const QString& path : paths_) {
        QLocalSocket other;
        other.connectToServer(path);
        if (other.waitForConnected(waitMilliseconds)) {
            other.write(showRequest);
            other.waitForBytesWritten(waitMilliseconds);
            other.disconnectFromServer();
            return false;
        }
    }
    for (const QString& path : paths_)
        listen(path);
    return true;  // also where none could listen: run all the same, only unfindable
}

void SingleInstance::listen(const QString& path) {
    // Nobody answers: a socket left by an instance that crashed is in the way.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return;
    }
    servers_.push_back(server);
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(showRequest)) Q_EMIT showRequested();
            });
        }
    });
}

}  // namespace tandrel::shell
