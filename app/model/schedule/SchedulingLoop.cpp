#include "app/model/schedule/SchedulingLoop.hpp"

#include "app/model/copies/Locations.hpp"
#include "app/model/keys/Keys.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/platform/BoottimeTimer.hpp"
#include "app/platform/Notifier.hpp"
#include "core/model/Copies.hpp"
#include "core/wording/Notifications.hpp"

#include <cmath>
#include <vector>

namespace tandrel::model {

SchedulingLoop::SchedulingLoop(ProtectionModel& model, const PowerSource& power,
                               const IdleSource& idle, SchedulingActions actions,
                               std::optional<std::string> container, QObject* parent)
    : QObject(parent),
      model_(model),
      actions_(std::move(actions)),
      container_(std::move(container)),
      timer_(new qtplatform::BoottimeTimer(this)),
      idleReading_([&idle] { return idle.secondsSinceInput(); }, std::nullopt),
      // A machine that cannot be read is on mains power with no known charge.
      powerReading_([&power] { return power.current(); },
                    PowerConditions::State{false, std::nullopt, false, false}) {
    // A verification the loop starts keeps the backup open when it cannot run. A full one
    // also reads the copies in folders on this computer whole, so that what broke there
    // since it was written is copied again by the next update; copies elsewhere are read
    // only when asked, as reading them costs a download of the whole backup.
    if (!actions_.verify)
        actions_.verify = [this](Verification::Depth depth, std::function<void()> finished) {
            const bool full = depth.kind() == Verification::Depth::Kind::deep;
            model_.maintenance().verify(depth, Maintenance::VerificationStart::bySchedule,
                                        [this, full, finished = std::move(finished)]() mutable {
                                            if (!full) {
                                                if (finished) finished();
                                                return;
                                            }
                                            model_.verifyCopies(false, std::move(finished));
                                        });
        };
    if (!actions_.post)
        actions_.post = [this](const Notifications::Event& event) {
            model_.notifier().post(event);
        };
    connect(timer_, &qtplatform::BoottimeTimer::timeout, this, [this] { pass(); });
    // A note on show follows the copies at once: an update that lands between passes must
    // not leave "has not kept up" beside a row that reads current. Only a pass posts one.
    connect(&model_.locations(), &Locations::locationsChanged, this, [this] {
        if (model_.copyBehindNote()) model_.setCopyBehindNote(copyBehindNote());
    });
}

SchedulingLoop::~SchedulingLoop() = default;

void SchedulingLoop::start() {
    running_ = true;
    sleep();
}

void SchedulingLoop::stop() {
    running_ = false;
    timer_->stop();
}

bool SchedulingLoop::isRunning() const {
    return running_;
}

void SchedulingLoop::sleep() {
    if (running_) timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
}

void SchedulingLoop::pass(std::function<void()> finished) {
    // A backup that could not be opened at the start is tried again while nothing is
    // open; once it opens, its own loop takes over.
    model_.retryReopen();
    // What a Forget could not yet take from the keyring is tried again.
    model_.removeForgottenKeys();
    model_.lookForBackupAgain();
    model_.setTick(model_.environment().clock.now());
    ModelStatus::writeWidgetState(model_, container_);
    mentionProlongedSilence();
    mentionCopiesFallingBehind();
    // What the person asked for and another writer's lock held back goes first, before
    // anything this computer starts of its own; while it still waits, no check starts
    // that would hold it up once the lock is free.
    const bool personWaits = retryWaitingWork();
    // A copy whose folder or share is back is brought up to date by the pass that finds
    // it, not left for the next backup; a running backup updates the copies itself.
    if (model_.phase().kind() == Phase::Kind::open && model_.work().task() == 0 &&
        !model_.locations().isWorking())
        model_.catchUpReturnedCopies();
    // What another computer wrote into this backup shows within a pass, not only after
    // this computer's own next backup.
    model_.followStoredHead();
    if (personWaits) return finishPass(std::move(finished), true);
    QPointer<SchedulingLoop> self(this);
    considerVerifying([self, finished = std::move(finished)] {
        if (self) self->finishPass(finished, false);
    });
}

void SchedulingLoop::finishPass(std::function<void()> finished, bool personWaits) {
    model_.setWindowWarning(model_.timing().window().sentence(model_.tick(), calendar()));
    // The person's backup, started or waiting, is the run a due schedule asks for: one
    // version, not two; a removal started again would only meet a scheduled run's lock.
    if (personWaits) return endPass(finished);
    if (!scheduledBackupCouldStart()) {
        endScheduledWait();
        return endPass(finished);
    }
    QPointer<SchedulingLoop> self(this);
    powerReading_.ask([self, finished = std::move(finished)](const PowerConditions::State& power) {
        if (!self) return;
        self->decideOnPower(power);
        self->endPass(finished);
    });
}

bool SchedulingLoop::scheduledBackupCouldStart() const {
    const Date tick = model_.tick();
    return model_.timing().schedule().isDue(tick) && ModelStatus::canBackUp(model_) &&
           model_.timing().window().allows(tick, calendar());
}

void SchedulingLoop::decideOnPower(const PowerConditions::State& power) {
    // Asked again: the backup may have been closed, or run, while the power was read.
    if (!scheduledBackupCouldStart()) return;
    const PowerConditions::Verdict verdict = PowerConditions::shouldStartScheduled(power);
    model_.setPowerWarning(verdict.sentence());
    if (verdict.kind() == PowerConditions::Verdict::Kind::go) return startScheduledBackup();
    endScheduledWait();
}

void SchedulingLoop::endScheduledWait() {
    // A scheduled run the lock held back starts again only as the schedule allows: outside
    // the set hours, or held by the power, nothing starts it once the other writer is done,
    // so the lock's sentence, which promises that start (and whose "since" would stand
    // still meanwhile), goes. The notice of what holds it back now says the rest; a later
    // pass within the hours claims again and says afresh whoever writes then. While a
    // restore, a check or other work has the backup, the run is only put off: it stays.
    const bool backupAtRest =
        model_.phase().kind() == Phase::Kind::open && model_.work().task() == 0;
    if (backupAtRest && model_.backupWaitsForLock() && !model_.personWaitsForLock())
        model_.stopWaitingForLock();
}

void SchedulingLoop::endPass(const std::function<void()>& finished) {
    scheduleHadItsChance_ = true;
    Q_EMIT passFinished();
    sleep();
    if (finished) finished();
}

void SchedulingLoop::startScheduledBackup() {
    CancellableWork& work = model_.work();
    if (work.task() != 0) return;  // a running backup is never replaced by a scheduled one
    const auto standing = model_.timing().schedule().standing(model_.environment().clock.now());
    const bool urgent = standing.kind() == BackupSchedule::Standing::Kind::overdue ||
                        standing.kind() == BackupSchedule::Standing::Kind::neverRun;
    const auto priority =
        urgent ? CancellableWork::Priority::utility : CancellableWork::Priority::background;
    if (!actions_.backUp) return model_.startBackupRun(priority);
    work.start(priority, [backUp = actions_.backUp](std::stop_token) { backUp(); });
}

bool SchedulingLoop::retryWaitingWork() {
    // A scheduled run the lock held back never began, so the schedule is still due: it
    // starts again as the schedule's, within the set hours and the power rules.
    const bool backupWaits = model_.personWaitsForLock();
    const bool pruneWaits = model_.maintenance().pruneWaitsForLock();
    const bool keyRemovalWaits = model_.keys().removalWaitsForLock();
    if (!backupWaits && !pruneWaits && !keyRemovalWaits) return false;
    // Nothing starts while another run or a restore, a check or an opening has the backup.
    if (model_.phase().kind() != Phase::Kind::open || model_.work().task() != 0) return true;
    if (backupWaits) {
        // The person's own request, so neither the set hours nor the power hold it back:
        // they are the schedule's. A scheduled run due now is this one.
        if (ModelStatus::canBackUp(model_)) {
            if (!actions_.backUp) {
                model_.startBackupRun(CancellableWork::Priority::utility, true);
            } else {
                model_.work().start(CancellableWork::Priority::utility,
                                    [backUp = actions_.backUp](std::stop_token) { backUp(); });
            }
            return true;
        }
        // Nothing is left to back up: no start is coming, so none is promised.
        model_.stopWaitingForLock();
        if (!pruneWaits && !keyRemovalWaits) return false;
    }
    // A removal waits for a backup started in this pass, and a key's removal for a
    // removal of versions: each would only meet the other's lock.
    if (pruneWaits)
        model_.maintenance().carryOutPrune();
    else
        model_.keys().carryOutWaitingRemovals();
    return true;
}

void SchedulingLoop::startBackup() {
    if (!actions_.backUp) return model_.startBackup();
    model_.setPowerWarning(std::nullopt);
    model_.setWindowWarning(std::nullopt);
    model_.work().start(CancellableWork::Priority::utility,
                        [backUp = actions_.backUp](std::stop_token) { backUp(); });
}

void SchedulingLoop::mentionProlongedSilence() {
    const auto lastSuccess = model_.timing().schedule().lastSuccess;
    if (!lastSuccess) return;
    const auto days = static_cast<std::int64_t>(
        std::trunc(model_.environment().clock.now().timeIntervalSince(*lastSuccess) / 86'400));
    if (days < silenceDays) {
        alreadyMentionedSilence_ = false;
        return;
    }
    // A program that simply was not running is no news: the backup the schedule starts
    // now may end the silence, so it is mentioned only once that has had its chance.
    if (alreadyMentionedSilence_ || !scheduleHadItsChance_ || model_.work().task() != 0) return;
    alreadyMentionedSilence_ = true;
    actions_.post(Notifications::Event::nothingBackedUpInDays(days));
}

std::optional<std::string> SchedulingLoop::copyBehindNote() const {
    std::vector<CopyFallingBehind::Copy> copies;
    const Date now = model_.environment().clock.now();
    // A copy whose row says it is current has kept up, whenever that was last written
    // down: the note never contradicts the row beside it.
    for (const auto& location : model_.locations().locations()) {
        if (location.isPrimary()) continue;
        const bool current = location.state.kind() == Locations::Location::State::Kind::current;
        copies.push_back(
            {location.title(), current ? std::optional<Date>(now) : location.lastCurrentAt});
    }
    return CopyFallingBehind::sentence(copies, now);
}

void SchedulingLoop::mentionCopiesFallingBehind() {
    const auto note = copyBehindNote();
    model_.setCopyBehindNote(note);
    if (note && !model_.alreadyMentionedCopyBehind()) {
        model_.setAlreadyMentionedCopyBehind(true);
        actions_.post(Notifications::Event::copyFellBehind(*note));
    } else if (!note && model_.alreadyMentionedCopyBehind()) {
        model_.setAlreadyMentionedCopyBehind(false);
    }
}

void SchedulingLoop::considerVerifying(std::function<void()> then) {
    if (model_.phase().kind() != Phase::Kind::open || !actions_.verify) return then();
    QPointer<SchedulingLoop> self(this);
    idleReading_.ask([self, then = std::move(then)](const std::optional<double>& seconds) {
        if (self) self->decideVerifying(seconds, then);
    });
}

void SchedulingLoop::decideVerifying(std::optional<double> seconds, std::function<void()> then) {
    // Asked again: a backup may have started, or the backup closed, while idle time was read.
    if (model_.phase().kind() != Phase::Kind::open) return then();
    const Date now = model_.environment().clock.now();
    bool idle = seconds && *seconds > idleAfter;
    if (seconds) {
        dueWithoutIdleSince_.reset();
    } else if (model_.verificationSchedule().due(now, true) == VerificationSchedule::Due::nothing) {
        dueWithoutIdleSince_.reset();
    } else {
        // Nothing tells whether the user is there: rather than never, a due check runs
        // once it has waited its grace.
        if (!dueWithoutIdleSince_) dueWithoutIdleSince_ = now;
        idle = now.timeIntervalSince(*dueWithoutIdleSince_) >= graceWithoutIdleTime;
    }
    const auto due = model_.verificationSchedule().due(now, idle);
    if (due == VerificationSchedule::Due::nothing) return then();
    dueWithoutIdleSince_.reset();  // the next check waits a grace of its own
    const Verification::Depth depth =
        due == VerificationSchedule::Due::full
            ? Verification::Depth::deep()
            : Verification::Depth::sampling(VerificationSchedule::sampleFraction);
    QPointer<SchedulingLoop> self(this);
    actions_.verify(depth, [self, due, then = std::move(then)] {
        if (!self) return;
        ProtectionModel& model = self->model_;
        model.setVerificationSchedule(
            model.verificationSchedule().recorded(due, model.environment().clock.now()));
        then();
    });
}

}  // namespace tandrel::model
