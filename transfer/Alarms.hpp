#pragma once
// One-shot alarms for deadlines that must keep counting while the computer sleeps
// (the handshake watchdog). ContinuousAlarms rings on a network queue from a timer of
// the boot-time clock, which counts through suspend; tests drive their own clock
// (testing/DrivenAlarms.hpp).

#include "transfer/NetworkQueue.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace tandrel {

class Alarms {
public:
    // Cancels its alarm when destroyed: once the destructor has returned the alarm
    // never rings, and a ring already under way has finished.
    class Alarm {
    public:
        virtual ~Alarm() = default;
    };

    virtual ~Alarms() = default;
    // Rings once `after` has passed, unless the returned alarm is destroyed first.
    virtual std::unique_ptr<Alarm> after(std::chrono::milliseconds after,
                                         std::function<void()> ring) = 0;
};

class ContinuousAlarms final : public Alarms {
public:
    explicit ContinuousAlarms(std::shared_ptr<NetworkQueue> queue) : queue_(std::move(queue)) {}
    std::unique_ptr<Alarm> after(std::chrono::milliseconds after,
                                 std::function<void()> ring) override;

private:
    std::shared_ptr<NetworkQueue> queue_;
};

}  // namespace tandrel
