/*
 * Rings a callback once after a delay, using a kernel timer that the network queue's asio context
 * waits on. after arms the timer and posts the wait to the queue; the returned alarm and that wait
 * share a Bell, whose lock decides whether the ring or the destructor comes first. Destroying the
 * alarm silences it.
 */
#include "transfer/Alarms.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace tandrel {
namespace {

// The state an alarm shares with its pending wait: whether it may still ring, under
// a lock the ring holds while it runs.
struct Bell {
    std::mutex lock;
    bool silenced = false;
    std::function<void()> ring;
};

class TimerAlarm final : public Alarms::Alarm {
public:
    TimerAlarm(std::shared_ptr<NetworkQueue> queue, std::shared_ptr<Bell> bell,
               std::shared_ptr<asio::posix::stream_descriptor> timer)
        : queue_(std::move(queue)), bell_(std::move(bell)), timer_(std::move(timer)) {}

    ~TimerAlarm() override {
        {
            // Waits for a ring already running on another thread, so none is under way or can
            // start once this block ends.
            std::lock_guard guard(bell_->lock);
            bell_->silenced = true;
            // Frees what the callback captured now, though the pending wait may still hold the
            // bell.
            bell_->ring = nullptr;
        }
        // The descriptor belongs to the queue's thread; it is closed there.
        asio::post(queue_->context(), [timer = timer_] {
            asio::error_code ignored;
            // Closing cancels the pending wait, whose handler then gets an error and returns
            // without ringing.
            timer->close(ignored);
        });
    }

private:
    std::shared_ptr<NetworkQueue> queue_;
    std::shared_ptr<Bell> bell_;
    std::shared_ptr<asio::posix::stream_descriptor> timer_;
};

}  // namespace

std::unique_ptr<Alarms::Alarm> ContinuousAlarms::after(std::chrono::milliseconds after,
                                                       std::function<void()> ring) {
    // CLOCK_BOOTTIME also counts time the machine spends suspended.
    const int descriptor = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor < 0) throw std::system_error(errno, std::system_category(), "timerfd_create");
    itimerspec when{};
    // At least 1 ms, since a timer value of zero would disarm the timer.
    const auto count = std::max<std::chrono::milliseconds::rep>(after.count(), 1);
    when.it_value.tv_sec = static_cast<time_t>(count / 1000);
    // The rest in nanoseconds: 1500 ms gives 1 s and 500,000,000 ns.
    when.it_value.tv_nsec = static_cast<long>((count % 1000) * 1'000'000);
    ::timerfd_settime(descriptor, 0, &when, nullptr);
    auto bell = std::make_shared<Bell>();
    bell->ring = std::move(ring);
    auto timer = std::make_shared<asio::posix::stream_descriptor>(queue_->context(), descriptor);
    asio::post(queue_->context(), [timer, bell] {
        timer->async_wait(asio::posix::stream_descriptor::wait_read,
                          [timer, bell](asio::error_code error) {
                              if (error) return;
                              std::lock_guard guard(bell->lock);
                              if (bell->silenced || !bell->ring) return;
                              bell->silenced = true;
                              bell->ring();
                          });
    });
    return std::make_unique<TimerAlarm>(queue_, std::move(bell), std::move(timer));
}

}  // namespace tandrel
