#pragma once
// The model's scheduling loop. While a backup is open, or one left open at the last
// quit waits to be opened again, it wakes every 60 seconds on a clock that keeps
// counting through suspend, and each pass: tries the waiting backup again, renews the
// model's tick, writes the widget record, mentions a long silence or copies that fall
// behind (once per spell), shows what another computer wrote into the open backup since
// its summary was read, starts a verification when one is due and the user is away
// (or, where no idle time can be read, once it has waited its grace), words the backup
// window, and starts a scheduled backup when one is due and the power allows. What the
// person asked for and another writer's lock held back (a backup, a removal of versions
// or of a key) is tried again first in each pass, before any check or copy update of the
// loop's own.
//
// What it reads of the machine (power, idle time) and what it starts (backup,
// verification) are handed in, so tests drive a pass with their own. The machine is
// read on a worker, as a desktop's bus may take seconds to answer or not answer at
// all; the pass goes on, on the window's thread, once the answer is in.

#include "app/model/central/OffThreadReading.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/SessionSources.hpp"
#include "core/policy/WorkConditions.hpp"
#include "core/wording/Notifications.hpp"
#include "platform/calendar/Calendar.hpp"
#include "repository/verify/Verification.hpp"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tandrel::qtplatform {
class BoottimeTimer;
}

namespace tandrel::model {

// What the loop reads of the session; the platform's readers and the tests' fakes
// answer it.
using PowerSource = qtplatform::PowerSource;
using IdleSource = qtplatform::IdleSource;

struct SchedulingActions {
    // Runs one backup to its end (inside the model's cancellable work); when not
    // given, the model's own backup run.
    std::function<void()> backUp;
    // Starts a verification of the depth and calls `finished` once it has ended,
    // whatever it found.
    std::function<void(Verification::Depth depth, std::function<void()> finished)> verify;
    // Posts a notification; the model's notifier when not given.
    std::function<void(const Notifications::Event&)> post;
};

class SchedulingLoop final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds interval{60};
    // More than this many seconds without input counts as the user being away.
    static constexpr double idleAfter = 300;
    // Where no idle time can be read, how long a due check waits before it runs anyway.
    static constexpr double graceWithoutIdleTime = 3600;
    static constexpr std::int64_t silenceDays = 7;

    // `power`, `idle` and the model must outlive the loop, which waits for a reading in
    // flight when it goes; `container` is where the widget record goes (nothing: no
    // record).
    SchedulingLoop(ProtectionModel& model, const PowerSource& power, const IdleSource& idle,
                   SchedulingActions actions, std::optional<std::string> container,
                   QObject* parent = nullptr);
    ~SchedulingLoop() override;

    // Replaces the running loop with a new one; the first pass follows one interval later.
    void start();
    void stop();
    bool isRunning() const;

    // One pass now; returns at once, and `finished` runs once the pass is over (after
    // the machine has been read and a verification it started has ended).
    void pass(std::function<void()> finished = {});
    // A scheduled backup unless work already runs: utility priority when overdue or
    // never run, background otherwise.
    void startScheduledBackup();
    // Clears the notes that held a scheduled backup back and starts a backup at
    // utility priority: the user's "Back Up Now".
    void startBackup();

    // The calendar for the backup window; the user's current one unless set.
    std::function<Calendar()> calendar = [] { return Calendar::current(); };

Q_SIGNALS:
    void passFinished();

private:
    void mentionProlongedSilence();
    // What to say of the copies that have not kept up, as the locations read now.
    std::optional<std::string> copyBehindNote() const;
    void mentionCopiesFallingBehind();
    void considerVerifying(std::function<void()> then);
    void decideVerifying(std::optional<double> secondsSinceInput, std::function<void()> then);
    // `personWaits`: what the person asked for waits for the lock or has just started.
    void finishPass(std::function<void()> finished, bool personWaits);
    // Whether a scheduled backup would start now, the power allowing.
    bool scheduledBackupCouldStart() const;
    // Starts again a backup, or else a removal of versions, or else the removal of keys,
    // the person asked for that did not start because another writer held the lock; its
    // claim tells whether that one has finished. True while something the person asked
    // for waits or has just started.
    bool retryWaitingWork();
    void decideOnPower(const PowerConditions::State& power);
    // Ends the wait of a scheduled run held back by the lock that this pass does not start.
    void endScheduledWait();
    void endPass(const std::function<void()>& finished);
    void sleep();

    ProtectionModel& model_;
    SchedulingActions actions_;
    std::optional<std::string> container_;
    qtplatform::BoottimeTimer* timer_;
    bool running_ = false;
    bool alreadyMentionedSilence_ = false;
    // A pass has ended, so a backup due at the start has had its chance to run.
    bool scheduleHadItsChance_ = false;
    // When a check was first seen due with no idle time to read; nothing otherwise.
    std::optional<Date> dueWithoutIdleSince_;
    // Last: a reading in flight is waited for before the rest of the loop goes.
    OffThreadReading<std::optional<double>> idleReading_;
    OffThreadReading<PowerConditions::State> powerReading_;
};

}  // namespace tandrel::model
