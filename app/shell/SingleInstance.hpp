#pragma once
// One running application per user. The first instance holds a lock file open in a
// folder of the user's own in the home ("~/.cache/tandrel"), taken atomically, so that
// two starts at the same instant give one instance whatever the session names as its
// runtime folder. The holder then listens on local sockets that only the user can
// reach: one in the user's runtime folder when the session names one, and one beside
// the lock. A later launch finds the lock held, asks the holder to show its main
// window, and ends once the holder says it did. A holder that is ending lets go of the
// claim before its long part (stopping work, keyring calls given up on time); a launch
// meanwhile gets no answer and takes the claim once it is free, so a start during a
// slow quit still runs. Where no such folder can be had, no instance runs: a second one
// could not be kept out, and two would both run the day's backups.

#include "platform/files/FileDescriptor.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace tandrel::shell {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // "$XDG_RUNTIME_DIR/tandrel.socket" when the session names a runtime folder.
    static QString standardPath();
    // The sockets an instance listens on and a launch looks for, in that order: the
    // runtime folder's, then "~/.cache/tandrel/instance-<host>.socket".
    static QStringList standardPaths();
    // "~/.cache/tandrel/instance-<host>.lock"; nothing when that folder is not the
    // user's alone.
    static std::optional<QString> standardLockPath();
    // The home's folder for the lock and the sockets, made private to the user when
    // missing; nothing when it is not the user's alone (another account made it,
    // others may write in it or in the cache folder, or it is a link). The cache
    // folder itself may be a link to a folder of the user's own.
    static std::optional<QString> privateFolder(const QString& home);

    SingleInstance() : SingleInstance(standardPaths(), standardLockPath()) {}
    // `lock` is the file whose lock is the claim; nothing when there is no place for one.
    SingleInstance(QStringList paths, std::optional<QString> lock, QObject* parent = nullptr);
    // One socket, and the lock beside it.
    explicit SingleInstance(const QString& path, QObject* parent = nullptr)
        : SingleInstance(QStringList{path}, path + QStringLiteral(".lock"), parent) {}
    ~SingleInstance() override { release(); }

    // How long a launch waits for a holder that neither says it showed its window nor
    // lets go of the claim: longer than an ending instance's longest wait on the keyring.
    static constexpr std::chrono::milliseconds defaultPatience{120'000};

    // True when this process is now the instance. False when another one runs and said
    // it showed its window, or when it cannot be told whether another one runs, or the
    // one that runs answered nothing within `patience`: refusal() then says why. Blocks
    // while it waits; the holder answers from its event loop.
    bool claim(std::chrono::milliseconds patience = defaultPatience);
    const std::optional<std::string>& refusal() const { return refusal_; }
    // Lets go of the claim: stops listening (its sockets removed first, so none of a
    // next instance is ever removed) and gives the lock back. For an instance that is
    // ending and will start nothing more; done again when this goes.
    void release();

Q_SIGNALS:
    // Another launch asked this instance to show its main window.
    void showRequested();

private:
    enum class Holder { showed, letGo, silent };
    void listen(const QString& path);
    // Asks the holder of the lock on `lock` to show its window until it says it did or
    // lets go of the lock (then taken), or `patience` has passed.
    Holder waitForTheHolder(int lock, std::chrono::milliseconds patience) const;

    QStringList paths_;
    std::optional<QString> lockPath_;
    FileDescriptor lock_;
    std::optional<std::string> refusal_;
    std::vector<QLocalServer*> servers_;
};

}  // namespace tandrel::shell
