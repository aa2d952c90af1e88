/*
 * Waits on a kernel timer descriptor that a socket notifier watches from the event loop: start()
 * arms it, and expired() drains it and emits timeout() if the timer is still active. Without a
 * descriptor, start() falls back on a QTimer.
 */
#include "app/platform/BoottimeTimer.hpp"

#include "platform/files/SystemCalls.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>

#include <cstdint>

namespace tandrel::qtplatform {

BoottimeTimer::BoottimeTimer(QObject* parent) : QObject(parent) {
    descriptor_ = FileDescriptor(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!descriptor_.isOpen()) return;
    notifier_ = new QSocketNotifier(descriptor_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &BoottimeTimer::expired);
}

BoottimeTimer::~BoottimeTimer() {
    // Deleted here because child objects otherwise go only in the QObject destructor, after
    // descriptor_ has closed under the notifier.
    delete notifier_;
}

void BoottimeTimer::start(std::chrono::milliseconds interval) {
    active_ = true;
    if (!descriptor_.isOpen()) {
        // Without a boot-time timer, a monotonic one is the nearest there is.
        QTimer::singleShot(interval, this, &BoottimeTimer::expired);
        return;
    }
    // A time of zero would disarm the timer, so an interval of 0 ms becomes 1 ms.
    const auto milliseconds = std::max<std::int64_t>(interval.count(), 1);
    itimerspec when{};
    // 1500 ms becomes 1 s and 500,000,000 ns; the nanoseconds must stay below one second.
    when.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    when.it_value.tv_nsec = static_cast<long>((milliseconds % 1000) * 1'000'000);
    ::timerfd_settime(descriptor_.get(), 0, &when, nullptr);
}

void BoottimeTimer::stop() {
    active_ = false;
    if (!descriptor_.isOpen()) return;
    const itimerspec never{};
    ::timerfd_settime(descriptor_.get(), 0, &never, nullptr);
}

void BoottimeTimer::expired() {
    if (descriptor_.isOpen()) {
        std::uint64_t expirations = 0;
        // Reading the count ends the descriptor's readiness; without it the notifier would keep
        // firing.
        if (SystemCalls::readSome(descriptor_.get(), &expirations, sizeof expirations) !=
            sizeof expirations)
            return;
    }
    if (!active_) return;
    // Cleared before the signal, so that a slot may call start() again.
    active_ = false;
    Q_EMIT timeout();
}

void BoottimeTimer::singleShot(std::chrono::milliseconds interval, QObject* owner,
                               std::function<void()> action) {
    auto* timer = new BoottimeTimer(owner);
    connect(timer, &BoottimeTimer::timeout, timer, [timer, action = std::move(action)] {
        // Deleted later, since the timer is still emitting its signal here.
        timer->deleteLater();
        action();
    });
    timer->start(interval);
}

}  // namespace tandrel::qtplatform
