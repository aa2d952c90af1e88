#pragma once
// Lets queued calls and bus messages arrive while a test waits for a condition.

#include "app/ui/widgets/Settling.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace tandrel::testing {

// Processes events until `condition` holds or `timeout` passes; whether it held. The
// default only a fault reaches, however loaded the machine.
//
// It sleeps in the event loop, woken by whatever arrives or by a tick at the latest (for
// a condition that another thread makes true without an event). Looking every 2 ms took
// a loaded machine's processor from the very work the test was waiting for.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    QElapsedTimer clock;
    clock.start();
    const bool loopRuns = QAbstractEventDispatcher::instance() != nullptr;
    QTimer tick;
    if (loopRuns) tick.start(5);
    while (!condition()) {
        if (clock.elapsed() > timeout.count()) return false;
        if (loopRuns) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } else {
            QThread::msleep(5);
        }
    }
    return true;
}

// Processes events until `condition` holds, what is queued (and what that queues in
// turn) has happened and every view that says it is drawing has finished; whether all
// that came within `timeout`. For work on other threads that hands its results to the
// event loop (a listener's start, a worker's end): the condition names the work itself,
// so a loaded machine only makes the wait longer. The default only a fault reaches.
template <class Condition>
bool settleUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    return !tandrel::views::settle(nullptr, std::function<bool()>(std::move(condition)), timeout);
}

// Processes events for a while, for checks that something does not happen.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(200)) {
    waitUntil([] { return false; }, time);
}

// Processes events until what is queued, and what that queues in turn, has happened;
// whether it had within `timeout` (only a fault reaches that, however loaded the machine).
inline bool settleQueued(std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    return !tandrel::views::settle(nullptr, {}, timeout);
}

}  // namespace tandrel::testing
