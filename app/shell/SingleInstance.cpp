#include "app/shell/SingleInstance.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>

#include <QThread>

#include <cerrno>
#include <chrono>
#include <memory>

namespace tandrel::shell {
namespace {
constexpr int waitMilliseconds = 200;
const QByteArray showRequest = QByteArrayLiteral("show\n");
// The holder's answer once it has shown its window. A holder that is ending never
// gives it: its event loop no longer runs.
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");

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
    // The cache folder is made as the desktop makes it, or a link to a folder of the
    // user's elsewhere; it only has to be one that no one else can make things in (a
    // group of the user's own, as many systems give each user, is the user).
    struct stat info {};
    if (!SystemCalls::statusAt(AT_FDCWD, cache.constData(), info, 0)) {
        // Another start at the same instant may make it first: then it is judged as one
        // found.
        const int made =
            errno == ENOENT ? SystemCalls::makeFolderAt(AT_FDCWD, cache.constData(), 0700) : errno;
        if ((made != 0 && made != EEXIST) ||
            !SystemCalls::statusAt(AT_FDCWD, cache.constData(), info, 0))
            return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 002) != 0 ||
        ((info.st_mode & 020) != 0 && info.st_gid != ::getgid())) {
        // Others who may write in it could put a folder of theirs in place of ours.
        return std::nullopt;
    }
    const QByteArray folder = cache + "/tandrel";
    if (!privateFolderAt(folder)) return std::nullopt;
    return QFile::decodeName(folder);
}

namespace {

// A home shared by several computers holds one lock and one socket for each.
std::optional<QString> inPrivateFolder(const char* kind) {
    const auto folder =
        SingleInstance::privateFolder(QString::fromStdString(HomeFolder::current()));
    if (!folder) return std::nullopt;
    return *folder + QStringLiteral("/instance-%1.%2")
                         .arg(QSysInfo::machineHostName().remove(QLatin1Char('/')),
                              QString::fromLatin1(kind));
}

}  // namespace

QStringList SingleInstance::standardPaths() {
    QStringList paths;
    if (const QString runtime = standardPath(); !runtime.isEmpty()) paths << runtime;
    if (const auto socket = inPrivateFolder("socket")) paths << *socket;
    return paths;
}

std::optional<QString> SingleInstance::standardLockPath() {
    return inPrivateFolder("lock");
}

SingleInstance::SingleInstance(QStringList paths, std::optional<QString> lock, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), lockPath_(std::move(lock)) {}

bool SingleInstance::claim(std::chrono::milliseconds patience) {
    if (!lockPath_) {
        const std::string folder = HomeFolder::current() + "/.cache/tandrel";
        refusal_ = localized(
            "Tandrel cannot make sure that it runs only once, so it does not start: the folder "
            "“%@” is not yours alone (another account made it, others may write in it, or it "
            "is a link). Remove it or give it back to your account, and start Tandrel again.",
            {folder});
        return false;
    }
    const QByteArray lockFile = QFile::encodeName(*lockPath_);
    // Never through a link, and never a file another account put there.
    FileDescriptor lock =
        SystemCalls::open(lockFile.constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    struct stat info {};
    const bool ours = lock.isOpen() && SystemCalls::status(lock.get(), info) &&
                      S_ISREG(info.st_mode) && info.st_uid == ::getuid();
    int locked = ours ? SystemCalls::lockExclusiveNow(lock.get()) : 0;
    if (ours && locked == EWOULDBLOCK) {
        switch (waitForTheHolder(lock.get(), patience)) {
            case Holder::showed:
                return false;
            case Holder::letGo:
                locked = 0;
                break;
            case Holder::silent:
                refusal_ = localized(
                    "Tandrel is already running but does not answer, so this start ends. If "
                    "no Tandrel window comes up, end the Tandrel that runs and start it "
                    "again.");
                return false;
        }
    }
    if (!ours || locked != 0) {
        const int error = lock.isOpen() ? locked : errno;
        refusal_ = localized(
            "Tandrel cannot make sure that it runs only once, so it does not start: its lock "
            "file “%@” cannot be used (%@). Remove it and start Tandrel again.",
            {lockFile.toStdString(), ours || !lock.isOpen()
                                         ? SystemCalls::errorText(error)
                                         : localized("it is not a file of your own")});
        return false;
    }
    lock_ = std::move(lock);
    for (const QString& path : paths_)
        listen(path);
    return true;  // also where none could listen: run all the same, only unfindable
}

SingleInstance::Holder SingleInstance::waitForTheHolder(int lock,
                                                        std::chrono::milliseconds patience) const {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    // The holder may have taken the lock an instant ago and not listen yet, or not run
    // its event loop yet; or it is ending and lets go of the lock soon.
    std::unique_ptr<QLocalSocket> asked;
    QByteArray answer;
    do {
        if (SystemCalls::lockExclusiveNow(lock) == 0) return Holder::letGo;
        if (!asked) {
            for (const QString& path : paths_) {
                auto other = std::make_unique<QLocalSocket>();
                other->connectToServer(path);
                if (!other->waitForConnected(waitMilliseconds)) continue;
                other->write(showRequest);
                other->waitForBytesWritten(waitMilliseconds);
                asked = std::move(other);
                answer.clear();
                break;
            }
            if (!asked) QThread::msleep(100);
            continue;
        }
        if (asked->waitForReadyRead(waitMilliseconds)) answer += asked->readAll();
        if (answer.contains(shownAnswer)) return Holder::showed;
        // Dropped unanswered: the holder stopped listening, as an ending one does.
        if (asked->state() != QLocalSocket::ConnectedState) {
            asked.reset();
            QThread::msleep(100);
        }
    } while (std::chrono::steady_clock::now() < giveUp);
    return SystemCalls::lockExclusiveNow(lock) == 0 ? Holder::letGo : Holder::silent;
}

void SingleInstance::release() {
    // The sockets go before the lock: a next instance listens only once it holds the
    // lock, so closing ours (which removes their files) never removes one of its.
    for (QLocalServer* server : servers_) {
        server->close();
        delete server;
    }
    servers_.clear();
    lock_.reset();
}

void SingleInstance::listen(const QString& path) {
    // This process holds the lock: a socket there is one a crashed instance left.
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
                if (!peer->readAll().contains(showRequest)) return;
                Q_EMIT showRequested();
                peer->write(shownAnswer);
                peer->flush();
            });
        }
    });
}

}  // namespace tandrel::shell
