#pragma once
// One running application per user. The first instance listens on a local socket in
// the user's runtime folder (readable by the user alone); a later launch finds it,
// asks it to show its main window, and ends.

#include <QObject>
#include <QString>

class QLocalServer;

namespace tandrel::shell {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket's path: "$XDG_RUNTIME_DIR/tandrel.socket", else one in the temporary
    // folder named after the user's id.
    static QString standardPath();

    explicit SingleInstance(QString path = standardPath(), QObject* parent = nullptr);

    // True when this process is now the instance; false when another one runs, which
    // has then been asked to show itself.
    bool claim();

Q_SIGNALS:
    // Another launch asked this instance to show its main window.
    void showRequested();

private:
    QString path_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tandrel::shell
