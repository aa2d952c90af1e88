#pragma once
// One running application per user. The first instance holds a lock file open in the
// folders of the user's alone that the writer exclusions use (LocalExclusion): the
// home's own "~/.tandrel", which every start must be able to use and which every start
// finds the same whatever the session names, then the home's cache folder
// ("~/.cache/tandrel"), the home's state folder ("~/.local/state/tandrel") and the
// runtime folder ("$XDG_RUNTIME_DIR/tandrel") where they can be used. A folder is used
// only where no other account can take it first or make its path lead elsewhere
// (PrivateFolder), so another account can neither stop a start nor let a second one
// run; and as every start locks the first one before any other, two starts give one
// instance whatever else each could use. The holder then listens on local sockets that
// only the user can reach, one beside each lock: a runtime folder another account made
// or may write in is not used, so no other account can put a listener of its own where a
// later start asks the instance to show itself. A later launch finds a lock held, asks the
// holder to show its main window, and ends once the holder says it did. A holder that
// is ending lets go of the claim before its long part (stopping work, keyring calls
// given up on time); a launch meanwhile gets no answer and takes the claim once it is
// free, so a start during a slow quit still runs. Where the home's own folder cannot be
// had, no instance runs: a second one could not be kept out, and two would both run the
// day's backups.

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/PrivateFolder.hpp"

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
    // Where an instance keeps its claim and listens.
    struct Places {
        // The sockets an instance listens on and a launch looks for, in that order.
        QStringList sockets;
        // The files whose locks are the claim, each held by the instance, in the order
        // they are taken.
        QStringList locks;
        // What is wrong with each folder that could not be used.
        std::vector<PrivateFolder::Fault> problems;
        // The home these lie in, to tell a home that cannot be written as the cause.
        QString home;
    };

    // In each folder the writer exclusions use and find usable (LocalExclusion): the
    // home's, then the runtime folder's "tandrel" folder, "instance-<host>.lock", and
    // "instance-<host>.socket", the runtime folder's socket first. Neither, and the fault
    // of the home's own folder, where that one cannot be used.
    static Places standardPlaces();
    // The home's folders for the locks and the sockets that are the user's alone
    // ("~/.tandrel", "~/.cache/tandrel", then "~/.local/state/tandrel"), made private to
    // the user when missing; what is wrong with the others goes to `problems`.
    static QStringList privateFolders(const QString& home,
                                      std::vector<PrivateFolder::Fault>* problems = nullptr);

    SingleInstance() : SingleInstance(standardPlaces()) {}
    explicit SingleInstance(Places places, QObject* parent = nullptr);
    // One socket, and the lock beside it.
    explicit SingleInstance(const QString& path, QObject* parent = nullptr)
        : SingleInstance(Places{{path}, {path + QStringLiteral(".lock")}, {}, {}}, parent) {}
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
    // The refusal where the watch cannot be kept for `problems`.
    std::string cannotWatch(const std::vector<PrivateFolder::Fault>& problems) const;
    void listen(const QString& path);
    // Asks the holder of the lock on `lock` to show its window until it says it did or
    // lets go of the lock (then taken), or `patience` has passed.
    Holder waitForTheHolder(int lock, std::chrono::milliseconds patience) const;

    Places places_;
    std::vector<FileDescriptor> locks_;
    std::optional<std::string> refusal_;
    std::vector<QLocalServer*> servers_;
};

}  // namespace tandrel::shell
