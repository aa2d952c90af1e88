#pragma once
// Looking after the open backup: reading it back to prove it intact, mending damaged
// pieces from a copy at another location, and how much history it keeps, with the
// removal of what it no longer keeps.
//
// Owned by the central model and living on its thread. Each action returns at once and
// does its reading on a thread of its own; the fields change only on the model's thread,
// and only while the backup that was read is still the open one.

#include "app/model/central/ModelRecords.hpp"
#include "app/model/central/TrackedField.hpp"
#include "app/model/copies/Locations.hpp"
#include "core/policy/RetentionPolicy.hpp"
#include "core/policy/SelfHealing.hpp"
#include "core/util/Date.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/verify/Verification.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {
class Repository;
}

namespace tandrel::model {

class ProtectionModel;

class Maintenance final : public QObject {
    Q_OBJECT
public:
    using OptionalText = std::optional<std::string>;
    using OptionalDate = std::optional<Date>;

    // Reaches the open backup, its keys, the copies and the model's errands through
    // `model`, which owns this object.
    explicit Maintenance(ProtectionModel& model);

    // ---- Tracked fields ----
    TANDREL_TRACKED(OptionalDate, verifiedAt, setVerifiedAt, std::nullopt)
    TANDREL_TRACKED(OptionalText, verificationSummary, setVerificationSummary, std::nullopt)
    TANDREL_TRACKED(bool, damageFound, setDamageFound, false)
    TANDREL_TRACKED(std::optional<SelfHealing::Plan>, repairPlan, setRepairPlan, std::nullopt)
    TANDREL_TRACKED(OptionalText, repairSummary, setRepairSummary, std::nullopt)
    TANDREL_TRACKED(RetentionPolicy, retention, setRetention, RetentionPolicy::latestOnly())
    TANDREL_TRACKED(OptionalText, pruneSummary, setPruneSummary, std::nullopt)
    TANDREL_TRACKED(OptionalDate, pruneAvailableFrom, setPruneAvailableFrom, std::nullopt)

public:
    // ---- Verification and self-repair (Verifying.cpp). Each returns at once and does
    // its reading on a thread of its own; the outcome is in the fields it names. ----
    // Who started a verification: a check the person asked for shows the failure screen
    // when it cannot run; one the scheduling loop started keeps the backup open and
    // puts the reason in verificationSummary.
    enum class VerificationStart { byPerson, bySchedule };
    // Reads the open backup to the depth: the model's phase, verifiedAt,
    // verificationSummary and damageFound, and one notice when damage was found.
    // `finished` runs on this thread once it has ended, whatever it found.
    void verify(Verification::Depth depth, VerificationStart start = VerificationStart::byPerson,
                std::function<void()> finished = {});
    // What a copy at another location can mend: repairPlan and repairSummary. The copy
    // is only read.
    void planRepair(const Locations::Location& from);
    // Copies the planned pieces back from that location, then verifies every piece.
    void carryOutRepair(const Locations::Location& from);
    // The sentence about a verification that found damage: damaged pieces, versions that
    // cannot be restored whole, and pieces in no index file, each with what can be done.
    static std::string describeDamage(const Verification::Report& report);
    // The part of it about pieces in no index file; empty when there are none.
    static std::string describeUnindexed(const Verification::Report& report);
    // The sentence about versions holding files whose content was never stored, each
    // named by its date as `versions` have it, with what a restore does and where else
    // those files may be; empty when there are none.
    static std::string describeContentNotStored(const Verification::Report& report,
                                                const std::vector<SnapshotRow>& versions);
    // What the last verification found (verifiedAt, damageFound, verificationSummary)
    // is kept with the backup's settings and shown again when it is opened.
    void saveVerificationOutcome(Date finishedAt);
    void loadVerificationOutcome();

    // ---- Retention and pruning (Pruning.cpp) ----
    struct RetentionChoice {
        RetentionPolicy policy;
        std::string label;
        friend bool operator==(const RetentionChoice&, const RetentionChoice&) = default;
    };
    // The choices, in the order the settings list them: every version first, then the
    // six rules offered everywhere, and last the rule in force when it is none of them.
    std::vector<RetentionChoice> retentionChoices() const;
    // Keeps the policy and stores it in the open backup, also when it is unchanged.
    void chooseRetention(const RetentionPolicy& policy);
    // Marks what the policy lets go: pruneSummary and pruneAvailableFrom.
    void planPrune();
    // Shows the plan the backup already held when it was opened (pruneSummary and
    // pruneAvailableFrom), or that none is planned.
    void showPlan(const std::optional<Pruner::MarkReport>& plan);
    // Removes what the last plan marked, once its week has passed: pruneSummary.
    void carryOutPrune();
    // Why the planned removal has to wait; nothing without a plan or once it may go.
    std::optional<std::string> pruneWaitReason() const;
    // A removal the person asked for was held back by a writer lock whose sentence says
    // it goes ahead on its own: the scheduling loop starts it again once it may.
    bool pruneWaitsForLock() const;

Q_SIGNALS:
    void verifiedAtChanged();
    void verificationSummaryChanged();
    void damageFoundChanged();
    void repairPlanChanged();
    void repairSummaryChanged();
    void retentionChanged();
    void pruneSummaryChanged();
    void pruneAvailableFromChanged();

private:
    // The check that ends a repair.
    void verifyNow(const std::shared_ptr<Repository>& repository, Verification::Depth depth,
                   VerificationStart start, std::function<void()> finished);

    ProtectionModel& model_;
    // The ID of the backup whose removal waits for the lock; nothing while none waits.
    std::optional<std::string> pruneWaitingForLock_;
};

}  // namespace tandrel::model
