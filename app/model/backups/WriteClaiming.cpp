// The model's side of the writer lock: claiming it for one run, renewing it every 60
// seconds while the run holds it, giving it back; and what a run takes from the model
// when it starts.

#include "app/model/backups/RunInputs.hpp"
#include "app/model/backups/WriteClaim.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/model/status/BackupReachability.hpp"
#include "core/model/WholeComputer.hpp"
#include "repository/Repository.hpp"

#include <QThreadPool>

namespace tandrel::model {
namespace {

constexpr std::chrono::seconds heartbeatInterval{60};

}  // namespace

std::optional<ProtectionModel::RunInputs> ProtectionModel::runInputs() {
    if (!repository_) return std::nullopt;
    if (!backsUpSomething()) return std::nullopt;
    RunInputs inputs;
    inputs.repository = repository_;
    inputs.repositoryID = summary_.repositoryID;
    inputs.repositoryPath = repositoryPath_;
    inputs.wholeComputer = protectsWholeComputer_;
    inputs.dataVolume = services_.dataVolume.empty() ? std::string(WholeComputer::dataVolume)
                                                     : services_.dataVolume;
    inputs.sourceFolder = sourceFolder_;
    inputs.sources = sources_;
    inputs.chosen = leftOut_->chosen;
    inputs.snapshots = summary_.snapshots;
    inputs.schedule = timing_->schedule();
    return inputs;
}

bool ProtectionModel::claimWriting(RunInputs& inputs) {
    const std::string name = deviceName();
    const Date now = environment_.clock.now().repositoryPrecision();
    const RepositoryLock::Verdict verdict = inputs.repository->claimWriting(name, now);
    // Another writer holds it, or this computer could not leave its record: no run.
    if (!verdict.mayWrite()) {
        // A backup that cannot be reached could not take its lock either: that is the
        // cause to name, not a lock note.
        const bool unreachable = !BackupReachability::answers(*inputs.repository);
        gate_.call([&] {
            if (!stillOpen(inputs)) return;
            // Its note says it starts on its own once the other writer finishes. Said
            // before the sentence: whoever redraws on it finds both.
            const bool waits = !unreachable && verdict.waits();
            // Whose run waits is known before anyone is told that one waits.
            waitingAsked_ = waits && runUnderWay_ && runUnderWay_->turn == inputs.turn &&
                            runUnderWay_->askedByPerson;
            setWaitingForLock(waits ? std::optional(inputs.repositoryID) : std::nullopt);
            setWritingRefused(!unreachable && !waits);
            if (unreachable) {
                setUnreachableWarning(BackupReachability::unreachableSentence());
            } else {
                setUnreachableWarning(std::nullopt);
                setLockWarning(verdict.sentence(environment_.clock));
            }
            setPhase(Phase::open());
        });
        return false;
    }
    // Held from here on: a model gone before it took the claim still gives it back.
    inputs.claim = std::make_shared<WriteClaim>(inputs.repository, name);
    try {
        gate_.call([&] {
            if (!stillOpen(inputs)) return;
            setWaitingForLock(std::nullopt);
            setWritingRefused(false);
            setLockWarning(verdict.sentence(environment_.clock));
            setUnreachableWarning(std::nullopt);
            startHeartbeat(inputs.claim);
        });
    } catch (const ModelGone&) {
        inputs.claim->release();
        throw;
    }
    return true;
}

void ProtectionModel::setWaitingForLock(std::optional<std::string> repositoryID) {
    if (waitingForLock_ == repositoryID) return;
    waitingForLock_ = std::move(repositoryID);
    Q_EMIT waitingForLockChanged();
}

void ProtectionModel::stopWaitingForLock() {
    setWaitingForLock(std::nullopt);
    setLockWarning(std::nullopt);
}

void ProtectionModel::startHeartbeat(std::shared_ptr<WriteClaim> claim) {
    // A new claim replaces the heartbeat of the one before; that one's run gives its
    // own lock back at its end.
    auto held = std::make_unique<HeldClaim>();
    held->claim = claim;
    held->timer = services_.makeTimer ? services_.makeTimer() : makeBoottimeRepeatingTimer();
    held->timer->start(heartbeatInterval, [this, weak = std::weak_ptr<WriteClaim>(claim)] {
        auto claim = weak.lock();
        if (!claim || claim->released()) return;
        ++heartbeatsSent_;
        const Date now = environment_.clock.now().repositoryPrecision();
        // The renewal writes to the repository: never on this thread.
        QThreadPool::globalInstance()->start([claim, now] { claim->renew(now); });
    });
    claim_ = std::move(held);
}

void ProtectionModel::releaseWriting(const std::shared_ptr<WriteClaim>& claim) {
    // Only the run that claimed stops the heartbeat, and only its own.
    if (claim_ && claim_->claim == claim) claim_.reset();
}

}  // namespace tandrel::model
