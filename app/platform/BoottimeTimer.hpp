#pragma once
// A one-shot timer that keeps counting while the machine is suspended (the kernel's
// boot-time clock), for waits that must end on time whatever the machine did
// meanwhile: the scheduling loop, clearing the clipboard. Qt's own timers stop during
// suspend.

#include "platform/files/FileDescriptor.hpp"

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace tandrel::qtplatform {

class BoottimeTimer final : public QObject {
    Q_OBJECT
public:
    explicit BoottimeTimer(QObject* parent = nullptr);
    ~BoottimeTimer() override;

    // (Re)starts the timer; timeout() follows once, `interval` from now.
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return active_; }

    // Runs `action` once after `interval`, on `owner`'s thread, unless `owner` is gone.
    static void singleShot(std::chrono::milliseconds interval, QObject* owner,
                           std::function<void()> action);

Q_SIGNALS:
    void timeout();

private:
    void expired();

    FileDescriptor descriptor_;
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
};

}  // namespace tandrel::qtplatform
