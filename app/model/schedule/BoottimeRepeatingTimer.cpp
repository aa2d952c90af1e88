/*
 * Builds a repeating timer from one that is started anew at each timeout, first by `start` and
 * from then on by the timeout's own handler.
 */
#include "app/model/backups/BackupServices.hpp"
#include "app/platform/BoottimeTimer.hpp"

namespace tandrel::model {
namespace {

class BoottimeRepeatingTimer final : public RepeatingTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
        // The timer is also the connection's context, so the handler, which holds `this`, goes
        // when it does.
        QObject::connect(&timer_, &qtplatform::BoottimeTimer::timeout, &timer_,
                         [this, interval, fire = std::move(fire)] {
                             timer_.start(interval);  // again, before the renewal runs
                             fire();
                         });
        timer_.start(interval);
    }

private:
    qtplatform::BoottimeTimer timer_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> makeBoottimeRepeatingTimer() {
    return std::make_unique<BoottimeRepeatingTimer>();
}

}  // namespace tandrel::model
