#pragma once
// One running application per user. The first instance listens on local sockets that
// only the user can reach: one in the user's runtime folder when the session names
// one, and one in a folder of the user's own in the home, so that a launch without a
// runtime folder (or with a different one) finds it too. A later launch finds it, asks
// it to show its main window, and ends.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QLocalServer;

namespace tandrel::shell {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // "$XDG_RUNTIME_DIR/tandrel.socket" when the session names a runtime folder.
    static QString standardPath();
    // The sockets an instance listens on and a launch looks for, in that order: the
    // runtime folder's, then "~/.cache/tandrel/instance-<host>.socket", whose folder is
    // made private to the user; a folder there that is not the user's own, or that
    // others may write in, is never used (another account could answer in its place).
    static QStringList standardPaths();
    // The home's folder for the sockets, made when missing; nothing when it is not the
    // user's alone.
    static std::optional<QString> privateFolder(const QString& home);

    explicit SingleInstance(QStringList paths = standardPaths(), QObject* parent = nullptr);
    explicit SingleInstance(const QString& path, QObject* parent = nullptr)
        : SingleInstance(QStringList{path}, parent) {}

    // True when this process is now the instance; false when another one runs, which
    // has then been asked to show itself.
    bool claim();

Q_SIGNALS:
    // Another launch asked this instance to show its main window.
    void showRequested();

private:
    void listen(const QString& path);

    QStringList paths_;
    std::vector<QLocalServer*> servers_;
};

}  // namespace tandrel::shell
