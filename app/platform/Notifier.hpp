#pragma once
// User notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). "Permission" is asked once per
// run, the first time something is to be posted: it is granted when a notification
// server answers. Without a session bus or a server, nothing is posted for the rest
// of the run, silently. A post that arrives while the question is open is dropped.

#include "core/wording/Notifications.hpp"

#include <QObject>
#include <QString>

#include <memory>

namespace tandrel::qtplatform {

class Notifier final : public QObject {
    Q_OBJECT
public:
    // Talks to the bus at `busAddress`, or to the user's session bus when it is empty.
    explicit Notifier(QString busAddress = {}, QObject* parent = nullptr);
    ~Notifier() override;

    // Posts the event's message, if it has one; failures are dropped.
    void post(const Notifications::Event& event);

    bool askedAlready() const { return askedAlready_; }
    bool allowed() const { return allowed_; }

Q_SIGNALS:
    // The question was settled, with its answer.
    void permissionSettled(bool allowed);
    // The server showed a notification under this identifier.
    void posted(quint32 identifier);

private:
    struct Bus;
    void send(const Notifications::Message& message);

    std::unique_ptr<Bus> bus_;
    bool askedAlready_ = false;
    bool allowed_ = false;
};

}  // namespace tandrel::qtplatform
