// One backup run of the open backup, from the free-space check to the release of the
// writer lock. The run works on the cancellable work's worker thread; every change of
// the model's fields is handed to the model's thread through the gate and waited for,
// so the window stays live. The run keeps the repository and the repository ID it
// started with: when another backup is opened meanwhile, its outcome is stored under
// its own ID and the open backup's fields are left alone.

#include "app/model/backups/RunInputs.hpp"
#include "app/model/backups/SnapshotPlaces.hpp"
#include "app/model/backups/WriteClaim.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/ComputerName.hpp"
#include "app/platform/NetworkWatcher.hpp"
#include "core/model/DiskSpace.hpp"
#include "core/policy/AnomalyDetection.hpp"
#include "core/policy/OpenFileHandling.hpp"
#include "core/policy/UnreadableFiles.hpp"
#include "core/policy/WorkConditions.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/fs/Cancellation.hpp"
#include "repository/Repository.hpp"
#include "repository/store/RepositoryPresentation.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace tandrel::model {
namespace {

// Seconds written with one decimal and a "." whatever the locale.
std::string oneDecimal(double seconds) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, std::max(seconds, 0.0),
                                   std::chars_format::fixed, 1);
    return std::string(text, end.ptr);
}

// Gives the lock back on every way out of a run, once the lock was claimed.
class ReleaseAtEnd {
public:
    ReleaseAtEnd(ProtectionModel& model, GuiGate& gate, std::shared_ptr<WriteClaim> claim,
                 std::function<void(const std::shared_ptr<WriteClaim>&)> stopHeartbeat)
        : gate_(gate), claim_(std::move(claim)), stopHeartbeat_(std::move(stopHeartbeat)) {
        (void)model;
    }
    ~ReleaseAtEnd() {
        // The heartbeat stops first; the claim itself refuses renewals once released.
        try {
            gate_.call([this] { stopHeartbeat_(claim_); });
        } catch (...) {
        }
        claim_->release();
    }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    GuiGate& gate_;
    std::shared_ptr<WriteClaim> claim_;
    std::function<void(const std::shared_ptr<WriteClaim>&)> stopHeartbeat_;
};

}  // namespace

std::string ProtectionModel::describe(const SnapshotStats& stats, double seconds,
                                      std::span<const UnreadableFiles::Item> unreadable) {
    const std::string files = Phrasing::count(stats.files, "file");
    const std::string change = stats.bytesNew > 0
                                   ? localized("%@ new", {Phrasing::bytes(stats.bytesNew)})
                                   : localized("nothing new");
    const std::string time = localized("in %@s", {oneDecimal(seconds)});
    std::string line = files + ", " + change + ", " + time;
    if (const auto left = UnreadableFiles::sentence(unreadable, stats.unreadableFiles))
        line += ". " + *left;
    if (stats.unstableFiles > 0) {
        line += stats.unreadableFiles > 0 ? " " : ". ";
        line += Phrasing::count(stats.unstableFiles, "file") +
                localized(" kept changing while being copied and may be incomplete.");
    }
    return line;
}

void ProtectionModel::startBackup() {
    setPowerWarning(std::nullopt);
    setWindowWarning(std::nullopt);
    // A run of this backup under way (the schedule's, started as the person pressed, or
    // an earlier press still claiming the lock) that has yet to read the files is the
    // one asked for: another would stop it part way, and the stopped run would leave a
    // version of its own beside the new one's. One being stopped is not, nor one that
    // has made its version and is updating the copies: the person starts anew.
    if (backupUnderWay()) {
        runUnderWay_->askedByPerson = true;
        return;
    }
    startBackupRun(CancellableWork::Priority::utility, true);
}

void ProtectionModel::startBackupRun(CancellableWork::Priority priority, bool askedByPerson) {
    // The turn is taken here, in the order of the starts, not when the worker begins.
    const std::uint64_t turn = takeTurn();
    work_->start(priority,
                 [this, turn](std::stop_token stop) { runInTurn(turn, std::move(stop)); });
    runUnderWay_ = RunUnderWay{work_->task(), turn, summary_.repositoryID, false, askedByPerson};
}

bool ProtectionModel::backupUnderWay() const {
    return work_->hasTask() && !work_->isCancelling() && runUnderWay_ &&
           runUnderWay_->task == work_->task() &&
           runUnderWay_->repositoryID == summary_.repositoryID && !runUnderWay_->read;
}

void ProtectionModel::runHasRead(const RunInputs& inputs) {
    if (runUnderWay_ && runUnderWay_->turn == inputs.turn) runUnderWay_->read = true;
}

std::uint64_t ProtectionModel::takeTurn() {
    std::scoped_lock queue(runQueue_);
    return nextTurn_++;
}

void ProtectionModel::backUpAnyway() {
    acceptEmptySourceNextTime_ = true;
    setEmptySourceWarning(std::nullopt);
    startBackup();
}

bool ProtectionModel::stillOpen(const RunInputs& inputs) const {
    return repository_ == inputs.repository && summary_.repositoryID == inputs.repositoryID;
}

void ProtectionModel::changeSchedule(const RunInputs& inputs,
                                     const std::function<void(BackupSchedule&)>& change) {
    if (stillOpen(inputs)) {
        BackupSchedule changed = timing_->schedule();
        change(changed);
        timing_->setSchedule(std::move(changed));
        return;
    }
    // Another backup is open now: the run's own record is changed where it is stored.
    if (inputs.repositoryID.empty()) return;
    BackupSchedule stored = storedSchedule(inputs.repositoryID).value_or(inputs.schedule);
    change(stored);
    storeSchedule(inputs.repositoryID, stored);
}

std::string ProtectionModel::deviceName() const {
    if (!services_.computerName.empty()) return services_.computerName;
    return qtplatform::ComputerName::orThisComputer();
}

void ProtectionModel::backUp(std::stop_token stop) {
    runInTurn(takeTurn(), std::move(stop));
}

void ProtectionModel::runInTurn(std::uint64_t turn, std::stop_token stop) {
    // One run at a time: a run waits here, on its worker, for the previous run's end,
    // the release of its lock included; the next turn is given on every way out.
    {
        std::unique_lock queue(runQueue_);
        runTurn_.wait(queue, [&] { return servingTurn_ == turn; });
    }
    struct NextTurn {
        ProtectionModel& model;
        ~NextTurn() {
            {
                std::scoped_lock queue(model.runQueue_);
                ++model.servingTurn_;
            }
            model.runTurn_.notify_all();
        }
    } next{*this};
    try {
        // 1: what to read, taken once; nothing to do without a backup or a folder.
        auto taken = gate_.call([this] { return runInputs(); });
        if (!taken) return;
        RunInputs& inputs = *taken;
        inputs.turn = turn;

        // 2: free space against the estimate.
        std::optional<std::int64_t> free;
        try {
            free = services_.freeSpace ? services_.freeSpace()
                                       : inputs.repository->freeSpaceAtPrimary();
        } catch (...) {
            free = std::nullopt;
        }
        const DiskSpace::Verdict space = DiskSpace::check(free, estimatedSize(inputs));
        const bool enough = gate_.call([&] {
            if (!stillOpen(inputs)) return space.kind() != DiskSpace::Verdict::Kind::notEnough;
            setSpaceWarning(space.sentence());
            if (space.kind() != DiskSpace::Verdict::Kind::notEnough) return true;
            setPhase(Phase::open());
            return false;
        });
        if (!enough) return;

        // 3: the writer lock, held from here to the end of the run.
        if (!claimWriting(inputs)) return;
        ReleaseAtEnd release(
            *this, gate_, inputs.claim,
            [this](const std::shared_ptr<WriteClaim>& claim) { releaseWriting(claim); });
        runClaimed(inputs, stop);
    } catch (const ModelGone&) {
        // The model went away; the lock was given back on the way out.
    }
}

void ProtectionModel::runClaimed(RunInputs& inputs, std::stop_token stop) {
    // 4: begin.
    const Date started = environment_.clock.now();
    gate_.call([&] {
        if (stillOpen(inputs)) setPhase(Phase::backingUp(BackupProgress{0, started, std::nullopt}));
        changeSchedule(inputs, [&](BackupSchedule& schedule) { schedule.lastAttempt = started; });
    });

    // 5-6: the roots.
    std::vector<BackupCoordinator::Root> roots;
    std::optional<std::string> mounted;
    // The snapshot shows only through the view the helper handed over, held open until
    // the run ends.
    std::optional<std::string> readFrom;
    // Its view and the connection that tells whether the helper still holds it whole.
    SnapshotHelperClient::Mounted held;
    if (!inputs.wholeComputer) {
        if (inputs.sources.sources.empty()) {
            roots.emplace_back(PathText::standardizing(inputs.sourceFolder), std::nullopt,
                               SnapshotSource::Kind::folder);
        } else if (inputs.sources.sources.size() == 1) {
            roots.emplace_back(inputs.sources.sources.front().path, std::nullopt,
                               SnapshotSource::Kind::folder);
        } else {
            for (const auto& source : inputs.sources.sources)
                roots.emplace_back(source.path, source.label, SnapshotSource::Kind::folder);
        }
    } else {
        gate_.call([&] {
            if (stillOpen(inputs)) setSnapshotNote(std::nullopt);
        });
        const auto standing = services_.helperStanding();
        std::optional<std::string> note;
        if (standing == SnapshotHelperClient::Standing::ready) {
            try {
                SnapshotHelperClient::Mounted snapshot = services_.mountFreshSnapshot();
                readFrom = snapshot.readFrom();
                held.view = snapshot.view;
                held.holding = snapshot.holding;
                mounted = std::move(snapshot.folder);
                inputs.readLive = std::move(snapshot.readLive);
                inputs.readLiveUnnamed = snapshot.readLiveUnnamed;
                inputs.leftOut = std::move(snapshot.leftOut);
                inputs.leftOutUnnamed = snapshot.leftOutUnnamed;
                inputs.leftOutWhy = std::move(snapshot.leftOutWhy);
                inputs.leftOutCounted = std::move(snapshot.leftOutCounted);
                note = inputs.snapshotPlaces().sentence();
            } catch (const SnapshotHelperClient::Failure& failure) {
                note = failure.sentence();
            } catch (const std::exception& error) {
                note = localized(
                           "The snapshot helper did not answer, so this backup read the computer "
                           "as it is: ") +
                       error.what();
            }
        }
        roots.emplace_back(inputs.dataVolume, std::nullopt, SnapshotSource::Kind::wholeComputer,
                           readFrom);
        const WholeComputer::Access access = WholeComputer::access(services_.canList);
        gate_.call([&] {
            if (!stillOpen(inputs)) return;
            setSnapshotHelperStanding(standing);
            if (note) setSnapshotNote(note);
            setWholeComputerAccess(access);
        });
    }
    // The snapshot stays mounted until the copies are made, and goes on every way out.
    // The view is closed first: a snapshot given back while still open keeps its space,
    // and counts against this user, until it is closed.
    struct UnmountAtEnd {
        const BackupServices& services;
        const std::optional<std::string>& folder;
        SnapshotHelperClient::Mounted& held;
        ~UnmountAtEnd() {
            held.view.reset();
            if (folder && services.unmount) services.unmount(*folder);
        }
    } unmount{services_, mounted, held};

    // 7: the one-shot permission is read here and nowhere earlier.
    const bool acceptEmpty = gate_.call([this] {
        const bool accept = acceptEmptySourceNextTime_;
        acceptEmptySourceNextTime_ = false;
        return accept;
    });

    // 8-9: the engine, with its progress handed over one report at a time.
    const Exclusions exclusions =
        inputs.wholeComputer
            ? WholeComputer::exclusions(inputs.chosen, inputs.repositoryPath, inputs.dataVolume)
            : Exclusions(Exclusions::defaultNames(), Exclusions::defaultAnchoredPaths(),
                         inputs.chosen, {});
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto latest = std::make_shared<std::mutex>();
    auto report = std::make_shared<std::optional<BackupProgressReport>>();
    const auto progress = [this, pending, latest, report](const BackupProgressReport& r) {
        {
            std::scoped_lock lock(*latest);
            *report = r;
        }
        // One queued call at a time: a fast engine cannot flood the model's thread.
        if (pending->exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this, pending, latest, report] {
                pending->store(false);
                std::optional<BackupProgressReport> last;
                {
                    std::scoped_lock lock(*latest);
                    last = *report;
                }
                if (!last || phase_.kind() != Phase::Kind::backingUp) return;
                setPhase(Phase::backingUp(BackupProgress{last->filesSeen, last->startedAt, last}));
            },
            Qt::QueuedConnection);
    };

    try {
        std::optional<BackupCoordinator::Result> result;
        {
            RepositoryBackupTarget target(*inputs.repository);
            // A view lost while the run read it may have shown its nested places empty:
            // nothing of such a run is committed.
            target.checkBeforeShowing([&held] { held.checkViewHeld(); });
            // What the summary read of other computers' backups spares the run reading
            // their records again while it looks for this computer's newest one.
            std::unordered_set<SnapshotID> elsewhere;
            for (const SnapshotRow& row : inputs.snapshots)
                if (!row.ofThisComputer) elsewhere.insert(row.id);
            target.knowMadeElsewhere(std::move(elsewhere));
            PhoneBackupInProgress phoneBackups(environment_.homeFolder);
            BackupCoordinator coordinator(ReconciliationPolicy::standard, environment_.clock);
            if (services_.readContent) coordinator.readThrough(services_.readContent);
            result =
                coordinator.run(roots, target, deviceName(), std::nullopt, exclusions, phoneBackups,
                                progress, acceptEmpty, stop, environment_.homeFolder);
        }
        // A stopped run ends as a failed one, whatever the engine kept of it.
        if (stop.stop_requested()) throw CancellationError();
        finishSucceeded(inputs, *result, started);
    } catch (const ModelGone&) {
        throw;
    } catch (const BackupCoordinator::Error& error) {
        // A source that looks empty because its view went away is no empty source.
        if (held.viewLost())
            finishFailed(inputs, std::make_exception_ptr(SnapshotHelperClient::ViewLost()));
        else if (error.kind() == BackupCoordinator::Error::Kind::sourceLooksEmpty &&
                 error.verdict())
            finishRefused(inputs, *error.verdict(), inputs.refusedSourceName(*error.verdict()));
        else
            finishFailed(inputs, std::current_exception());
    } catch (...) {
        finishFailed(inputs, std::current_exception());
    }
}

void ProtectionModel::finishSucceeded(RunInputs& inputs, const BackupCoordinator::Result& result,
                                      Date started) {
    const Date ended = environment_.clock.now();
    const double seconds =
        ended.timeIntervalSinceReferenceDate - started.timeIntervalSinceReferenceDate;
    const auto health = inputs.repository->health().sentence();
    std::optional<std::string> anomaly;
    if (result.anomalyObservation)
        anomaly = AnomalyDetection::sentence(result.anomalySignals, *result.anomalyObservation);
    gate_.call([&] {
        runHasRead(inputs);
        const bool open = stillOpen(inputs);
        // 10-12: the line, the anomaly, the files that kept changing or could not be read,
        // what was left out.
        if (open) {
            std::string summary = describe(result.stats, seconds, result.unreadable);
            if (const auto places = inputs.snapshotPlaces().sentence())
                summary += (summary.ends_with('.') ? " " : ". ") + *places;
            setLastBackupSummary(summary);
            if (result.anomalyObservation) setAnomalyWarning(anomaly);
            setUnstableWarning(OpenFileHandling::sentence(result.unstablePaths));
            setUnreadableNote(result.unreadableSentence());
            setLeftOutNote(Exclusions::leftOutSentence(result.leftOut, result.leftOutCount));
        }
        if (anomaly) services_.post(Notifications::Event::unusualChange());
        // 13: the success.
        changeSchedule(inputs, [&](BackupSchedule& schedule) {
            schedule.lastSuccess = ended;
            schedule.lastFailure = std::nullopt;
        });
        // The new backup is on the primary only: no copy reads as current until an
        // update has put it there too.
        locations_->primaryAdvanced(inputs.repositoryID);
        if (!open) return;
        setFirstBackupEstimate(std::nullopt);
        considerAskingForReview(ReviewPrompt::Moment::backupSucceeded);
        setDriveWarning(health);
        setTick(ended);
    });
    // 14: the summary again; a failure here is a failed run after a recorded success.
    Summary summary;
    try {
        summary = readSummary(*inputs.repository, inputs.repositoryPath);
    } catch (...) {
        finishFailed(inputs, std::current_exception());
        return;
    }
    // 15: back to the open phase; then the copies, the remote ones only when the network
    // allows, while the lock is still held and a snapshot still mounted.
    const auto copies = NetworkConditions::shouldSendRemoteCopies(
        services_.network ? services_.network() : network_->seen());
    const auto keys = gate_.call([&]() -> std::shared_ptr<RepositoryKeys> {
        if (!stillOpen(inputs)) return nullptr;
        takeSummary(std::move(summary));
        setPhase(Phase::open());
        setRemoteCopiesWaiting(copies.text());
        return keys_;
    });
    if (keys) {
        locations_->updateAllNow(inputs.repository, keys, !copies.text().has_value(),
                                 inputs.repositoryID);
    }
}

void ProtectionModel::finishRefused(RunInputs& inputs, const EmptyBackupCheck::Verdict& verdict,
                                    const std::string& name) {
    const auto health = inputs.repository->health().sentence();
    gate_.call([&] {
        runHasRead(inputs);
        const bool open = stillOpen(inputs);
        if (open) setDriveWarning(health);
        if (open) setEmptySourceWarning(verdict.sentence(name));
        changeSchedule(inputs, [&](BackupSchedule& schedule) {
            schedule.lastFailure = verdict.shortReason(name);
        });
        services_.post(Notifications::Event::sourceLookedEmpty(name));
        if (!open) return;
        setTick(environment_.clock.now());
        setPhase(Phase::open());
    });
}

void ProtectionModel::finishFailed(RunInputs& inputs, const std::exception_ptr& error) {
    const auto health = inputs.repository->health().sentence();
    std::string sentence;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SnapshotHelperClient::ViewLost& lost) {
        sentence = lost.what();
    } catch (const BackupCoordinator::Error& failed) {
        // A fault of the run is said in its own sentence, not as something gone wrong.
        if (failed.kind() == BackupCoordinator::Error::Kind::contentNotCovered)
            sentence = failed.what();
    } catch (...) {
    }
    if (sentence.empty()) sentence = RepositoryPresentation::sentence(error);
    gate_.call([&] {
        runHasRead(inputs);
        const bool open = stillOpen(inputs);
        if (open) setDriveWarning(health);
        changeSchedule(inputs, [&](BackupSchedule& schedule) { schedule.lastFailure = sentence; });
        services_.post(health ? Notifications::Event::driveUnreliable()
                              : Notifications::Event::backupFailed(sentence));
        if (!open) return;
        setTick(environment_.clock.now());
        setPhase(Phase::open());
    });
}

}  // namespace tandrel::model
