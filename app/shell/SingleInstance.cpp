#include "app/shell/SingleInstance.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/PrivateFolderWording.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"
#include "platform/system/LocalExclusion.hpp"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>

#include <QThread>

#include <sys/statvfs.h>

#include <algorithm>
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

// The writer exclusions' folders of the home, the anchor first: every start of the
// account agrees on it, whatever other folders it can use.
std::vector<std::string> homeFolders(const QString& home) {
    return LocalExclusion::homeFolders(QFile::encodeName(home).toStdString());
}

// A home shared by several computers holds one lock and one socket for each.
QString instanceFile(const QString& folder, const char* kind) {
    return folder + QStringLiteral("/instance-%1.%2")
                        .arg(QSysInfo::machineHostName().remove(QLatin1Char('/')),
                             QString::fromLatin1(kind));
}

}  // namespace

QStringList SingleInstance::privateFolders(const QString& home,
                                           std::vector<PrivateFolder::Fault>* problems) {
    QStringList folders;
    for (const PrivateFolder::Usable& usable : PrivateFolder::usable(homeFolders(home), problems))
        folders << QFile::decodeName(QByteArray::fromStdString(usable.folder.path()));
    return folders;
}

SingleInstance::Places SingleInstance::standardPlaces() {
    Places places;
    const std::string home = HomeFolder::current();
    places.home = QFile::decodeName(QByteArray::fromStdString(home));
    // The writer exclusions' folders, judged as they judge them: a runtime folder is used
    // only where it is the account's alone, so no other account can answer a start in the
    // instance's place.
    const std::vector<std::string> folders = LocalExclusion::folders();
    const std::size_t ofTheHome = LocalExclusion::homeFolders(home).size();
    // Without the anchor a start could claim through folders a later start cannot use,
    // and that one through others: two instances. No claim, and the anchor's fault.
    PrivateFolder::Fault anchorFault;
    const std::vector<PrivateFolder::Usable> found = LocalExclusion::usable(folders, anchorFault);
    if (found.empty()) {
        places.problems.push_back(std::move(anchorFault));
        return places;
    }
    for (const PrivateFolder::Usable& usable : found) {
        const QString folder = QFile::decodeName(QByteArray::fromStdString(usable.folder.path()));
        places.locks << instanceFile(folder, "lock");
        // The runtime folder's socket is looked for first: its path is the shortest.
        if (usable.index < ofTheHome)
            places.sockets << instanceFile(folder, "socket");
        else
            places.sockets.prepend(instanceFile(folder, "socket"));
    }
    return places;
}

SingleInstance::SingleInstance(Places places, QObject* parent)
    : QObject(parent), places_(std::move(places)) {}

bool SingleInstance::claim(std::chrono::milliseconds patience) {
    if (places_.locks.isEmpty()) {
        refusal_ = cannotWatch(places_.problems);
        return false;
    }
    // Taken in order, each before the next: a start holding some of them while it waits
    // for the instance that holds the next never keeps that instance waiting.
    std::vector<FileDescriptor> locks;
    for (const QString& path : places_.locks) {
        const QByteArray lockFile = QFile::encodeName(path);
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
                        "Tandrel is already running but does not answer, so this start ends. "
                        "If no Tandrel window comes up, end the Tandrel that runs and start it "
                        "again.");
                    return false;
            }
        }
        if (!ours || locked != 0) {
            const int error = lock.isOpen() ? locked : errno;
            // Removing the file would not help where nothing can be changed at all.
            if (error == EROFS) {
                refusal_ = cannotWatch({PrivateFolder::fileFault(lockFile.toStdString(), error)});
                return false;
            }
            refusal_ = localized(
                "Tandrel cannot make sure that it runs only once, so it does not start: its "
                "lock file “%@” cannot be used (%@). Remove it and start Tandrel again.",
                {lockFile.toStdString(), ours || !lock.isOpen()
                                             ? SystemCalls::errorText(error)
                                             : localized("it is not a file of your own")});
            return false;
        }
        locks.push_back(std::move(lock));
    }
    locks_ = std::move(locks);
    for (const QString& path : places_.sockets)
        listen(path);
    return true;  // also where none could listen: run all the same, only unfindable
}

std::string SingleInstance::cannotWatch(const std::vector<PrivateFolder::Fault>& problems) const {
    // A home on a disk mounted read only is the cause, whatever item of it was met first.
    const QByteArray home = QFile::encodeName(places_.home);
    struct statvfs volume {};
    const bool homeReadOnly = !home.isEmpty() &&
                              SystemCalls::volumeStatus(home.constData(), volume) &&
                              (volume.f_flag & ST_RDONLY) != 0;
    for (const PrivateFolder::Fault& fault : problems) {
        if (fault.kind != PrivateFolder::Fault::Kind::readOnly || !homeReadOnly) continue;
        return localized(
            "Tandrel cannot make sure that it runs only once, so it does not start: it keeps "
            "that watch in “%@”, and your home folder “%@” is on a disk that is mounted read "
            "only, where nothing can be made or changed. Mount that disk for reading and "
            "writing (or ask whoever looks after this computer to), then start Tandrel again.",
            {fault.at, home.toStdString()});
    }
    return localized(
               "Tandrel cannot make sure that it runs only once, so it does not start: it keeps "
               "that watch in folders of your account's alone, and cannot use one it needs.") +
           " " + PrivateFolderWording::sentences(problems) + " " +
           localized("Once that is put right, start Tandrel again.");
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
            for (const QString& path : places_.sockets) {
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
    locks_.clear();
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
