// How much history the open backup keeps, and removing what it no longer keeps in two
// steps a week apart: a plan that marks what may go and says what that frees, and the
// removal itself. Both steps read and write the repository on a thread of their own,
// and both are refused while the backup looks older than one seen before, since a
// replaced backup must not lose anything until that is resolved.

#include "app/model/central/ModelDates.hpp"
#include "app/model/central/ProtectionModel.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/model/maintenance/Maintenance.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RetentionRecord.hpp"
#include "repository/prune/Pruner.hpp"
#include "repository/prune/RepositoryPruneStore.hpp"
#include "repository/store/RepositoryPresentation.hpp"

#include <algorithm>

namespace tandrel::model {
namespace {

// The limit in bytes that the size choice is offered with while the rule in force is not a size
// rule.
constexpr std::int64_t defaultSizeLimit = 100'000'000'000;

// The reports count bytes as signed numbers, and a plain cast would turn a negative one into an
// enormous size. Clamping first turns -5 into 0.
std::uint64_t notNegative(std::int64_t bytes) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
}

// Shared by the reason shown before a removal may start and by the sentence of a removal that was
// started too early, so both say the same thing.
std::string waitSentence(Date until) {
    return localized(
        "Tandrel waits a week after planning before removing anything, so a mistake has time to "
        "be noticed while it can still be undone. Ready from %@.",
        {mediumDateShortTime(until)});
}

// A kept backup whose folder lists do not read keeps every piece: what it needs is unknown.
std::string describeStandingInTheWay(const Pruner::MarkReport& report) {
    // Needs at least one unreadable backup in the report, which describeMark checks before it
    // calls this. The first one alone is named, however many there are.
    const Pruner::MarkReport::Unreadable& first = report.unreadableSnapshots.front();
    const std::string which =
        first.createdAt ? localized("the backup of %@", {mediumDateShortTime(*first.createdAt)})
                        : localized("a backup that is kept");
    std::string sentence = localized(
        "Nothing can be freed for now: the folder list of %@ cannot be read, so Tandrel cannot "
        "tell which pieces it still needs. Repair this backup from a copy, or remove that "
        "backup, then plan again.",
        {which});
    // An unreadable kept backup stops pieces from being freed but not backups from being let go,
    // so the count of those is still told.
    if (report.prunableSnapshots > 0) {
        sentence += " " + localized("%@ can go all the same. Nothing has been deleted.",
                                    {Phrasing::count(report.prunableSnapshots, "backup")});
    }
    return sentence;
}

std::string describeMark(const Pruner::MarkReport& report, const RetentionPolicy& policy) {
    // Asked before anything else: with an unreadable kept backup, the sentences below would speak
    // of freed space or of age when neither is what decides.
    if (!report.unreadableSnapshots.empty()) return describeStandingInTheWay(report);
    if (report.prunableSnapshots == 0) {
        // No backup to let go has two meanings. Under the rule that keeps everything, waiting
        // changes nothing; under any other rule, a later plan may find something.
        if (policy == RetentionRecord::keepEverything())
            return localized("This backup keeps every version, so nothing is planned to go.");
        return localized("Nothing is old enough to remove yet.");
    }
    const std::string backups = Phrasing::count(report.prunableSnapshots, "backup");
    // Backups and packs are counted apart, because a backup can go while each pack it uses is
    // still needed by another. Three backups and no pack therefore lead to the last sentence,
    // which promises no space.
    if (report.candidatePacks > 0) {
        return localized("%@ can go, freeing about %@. Nothing has been deleted.",
                         {backups, Phrasing::bytes(notNegative(report.candidateBytes))});
    }
    return localized(
        "%@ could go, but no space would be freed yet. Tandrel stores files in large pieces "
        "shared between backups, and a piece is only removed once nothing needs any part of it. "
        "Space comes back in steps, a few backups at a time.",
        {backups});
}

// The user's sentence for a failed plan or removal.
std::string pruneFailure(const std::exception_ptr& error) {
    // Throwing the stored exception again is how its type is found. Whatever is not a
    // Pruner::Error is swallowed by the catch-all and gets the repository's general sentence after
    // the block.
    try {
        std::rethrow_exception(error);
    } catch (const Pruner::Error& failure) {
        switch (failure.kind()) {
            case Pruner::Error::Kind::stillCooling:
                return waitSentence(failure.until());
            case Pruner::Error::Kind::noMark:
                return localized(
                    "There is no plan to carry out yet. Plan the removal first; it can go ahead "
                    "a week later.");
            case Pruner::Error::Kind::reachableSetChanged:
                return localized(
                    "The backups being kept have changed since the plan was made, so nothing "
                    "was removed. Plan again to see what can go now.");
            case Pruner::Error::Kind::markUnreadable:
                return localized(
                    "Part of what the plan needs could not be read, so nothing was removed. "
                    "Check this backup, then plan again.");
            case Pruner::Error::Kind::protectionRecordDamaged:
                // This kind brings its own sentence, which is passed on unchanged.
                return failure.description();
        }
    } catch (...) {
    }
    return RepositoryPresentation::sentence(error);
}

// The name of a rule the list does not offer, set on another computer or by an older
// version, so that the picker still shows what is in force.
std::string unlistedRuleLabel(const RetentionPolicy& policy) {
    // Each rule kind is tried in turn, and as() gives nothing for a kind that does not match. A
    // count of one or less is worded as the newest version alone.
    if (const auto* last = policy.as<RetentionPolicy::LastN>()) {
        if (last->n <= 1) return localized("Just the newest version");
        return localized("The newest %@", {Phrasing::count(last->n, "version")});
    }
    // A span below one day is worded as one day, so a stored 0 never reads as zero days.
    if (const auto* duration = policy.as<RetentionPolicy::Duration>())
        return localized("Everything from the last %@",
                         {Phrasing::count(std::max<std::int64_t>(duration->days, 1), "day")});
    if (const auto* smart = policy.as<RetentionPolicy::Smart>())
        return localized("Thinning out: %@ hourly, %@ daily, %@ monthly and %@ yearly",
                         {Phrasing::grouped(smart->hourly), Phrasing::grouped(smart->daily),
                          Phrasing::grouped(smart->monthly), Phrasing::grouped(smart->yearly)});
    return localized("A rule set elsewhere");
}

// One sentence for both steps, since planning and removing are refused on the same ground.
std::string rollbackRefusal() {
    return localized(
        "This backup looks older than it should, so nothing is removed from it until that is "
        "resolved.");
}

}  // namespace

std::vector<Maintenance::RetentionChoice> Maintenance::retentionChoices() const {
    // The size choice takes over the limit in force. A rule of 250'000'000'000 bytes is then found
    // equal to its entry below, instead of being added a second time as an unlisted rule.
    const auto* size = retention_.as<RetentionPolicy::Size>();
    std::vector<RetentionChoice> choices{
        // What a backup keeps until a rule is chosen, and the way back to it.
        {RetentionRecord::keepEverything(), localized("Every version")},
        {RetentionPolicy::latestOnly(), localized("Just the latest backup")},
        {RetentionPolicy::duration(30), localized("Everything from the last 30 days")},
        {RetentionPolicy::duration(90), localized("Everything from the last 90 days")},
        {RetentionPolicy::duration(365), localized("Everything from the last year")},
        {RetentionPolicy::smart(24, 30, 12, 3),
         localized("Hourly for a day, daily for a month, monthly for a year")},
        {RetentionPolicy::size(size ? size->bytes : defaultSizeLimit),
         localized("As much as fits in a size you choose")},
    };
    const bool listed = std::any_of(choices.begin(), choices.end(), [&](const auto& choice) {
        return choice.policy == retention_;
    });
    // Added at the end so that the seven fixed choices keep their places. A rule of 60 days equals
    // none of them and becomes the eighth entry, labelled with its 60 days.
    if (!listed) choices.push_back({retention_, unlistedRuleLabel(retention_)});
    return choices;
}

void Maintenance::chooseRetention(const RetentionPolicy& policy) {
    // The field changes at once, before anything is written, and without an open backup that is
    // all that happens.
    setRetention(policy);
    const auto repository = model_.repository();
    if (!repository) return;
    // The errand holds its own shared pointer, so the repository stays alive even if the model
    // opens another backup meanwhile.
    model_.errands_.run([this, repository, policy] {
        std::optional<std::string> failure;
        try {
            repository->setRetentionPolicy(policy);
        } catch (...) {
            failure = RepositoryPresentation::sentence(std::current_exception());
        }
        if (!failure) return;
        // The lambda takes the failure by reference, so this relies on the gate having run it by
        // the time the call returns.
        model_.gate_.call([&] {
            // Comparing the pointers tells whether the backup that was written to is still the
            // open one; a failure of another backup would mislead here.
            if (model_.repository() == repository) setPruneSummary(failure);
        });
    });
}

void Maintenance::planPrune() {
    const auto repository = model_.repository();
    if (!repository) return;
    // Refused before an errand starts, so the date of an earlier plan stays as it was.
    if (model_.rollbackSuspected()) return setPruneSummary(rollbackRefusal());
    // Rule and time are copied here on the model's thread. The errand must not read the fields,
    // and a rule chosen while it runs does not alter the plan being made.
    const RetentionPolicy policy = retention_;
    const Date now = Date::repositoryNow(model_.environment().clock);
    model_.errands_.run([this, repository, policy, now] {
        std::optional<Pruner::MarkReport> report;
        std::string sentence;
        try {
            // Marking deletes nothing. If it throws, the report stays empty, which the gate call
            // below uses to tell a failed plan from a new one.
            report = Pruner().mark(*repository, policy, repository->activeHolds(), now);
            sentence = describeMark(*report, policy);
        } catch (...) {
            sentence = pruneFailure(std::current_exception());
        }
        model_.gate_.call([&] {
            if (model_.repository() != repository) return;
            // A failed plan leaves the earlier date alone and changes the sentence only.
            if (report) setPruneAvailableFrom(report->sweepAllowedFrom);
            setPruneSummary(sentence);
        });
    });
}

void Maintenance::showPlan(const std::optional<Pruner::MarkReport>& plan) {
    // Both fields are set together, so without a plan the date and the sentence of the backup
    // shown before are cleared.
    setPruneAvailableFrom(plan ? std::optional<Date>(plan->sweepAllowedFrom) : std::nullopt);
    // The wording depends on the rule when nothing can go, so the retention field must already
    // hold this backup's rule when this is called.
    setPruneSummary(plan ? std::optional<std::string>(describeMark(*plan, retention_))
                         : std::nullopt);
}

void Maintenance::carryOutPrune() {
    const auto repository = model_.repository();
    if (!repository) return;
    // This comes before the waiting note is cleared, so a refusal here leaves an earlier wait
    // standing.
    if (model_.rollbackSuspected()) return setPruneSummary(rollbackRefusal());
    const RetentionPolicy policy = retention_;
    const Date now = Date::repositoryNow(model_.environment().clock);
    const std::string device = model_.deviceName();
    // Taken now, so that a wait for the lock is noted under the backup this removal was started
    // for.
    const std::string repositoryID = model_.summary().repositoryID;
    // Started now: nothing waits any more unless this one is held back in turn.
    pruneWaitingForLock_.reset();
    model_.errands_.run([this, repository, policy, now, device, repositoryID] {
        std::optional<std::string> sentence;
        std::optional<std::string> failure;
        bool waits = false;
        try {
            // The sweep gets the rule in force now, not the one the plan was made with. If the
            // backups to keep turn out to differ from the plan, it ends in an error and
            // pruneFailure asks for a new plan.
            const auto report =
                Pruner().sweep(*repository, policy, repository->activeHolds(), now, device);
            // A damaged pack written again frees what it took less what its copies take.
            sentence = localized(
                "Removed %@, freeing %@.",
                {Phrasing::count(report.snapshotsDeleted, "backup"),
                 Phrasing::bytes(notNegative(report.bytesReclaimed - report.bytesWritten))});
            model_.gate_.call([&] {
                if (model_.repository() != repository) return;
                setPruneSummary(sentence);
                // The plan is used up, so its date goes and pruneWaitReason has nothing to hold
                // back until the next plan.
                setPruneAvailableFrom(std::nullopt);
                // The copies still name the backups let go until their next update.
                if (report.snapshotsDeleted > 0)
                    model_.locations().primaryChanged(model_.summary().repositoryID);
            });
            model_.refresh();
            return;
        } catch (const ModelGone&) {
            // Caught ahead of the catch-all: once the model is gone there is no field left to hold
            // a sentence.
            return;
        } catch (const WritingRefused& refused) {
            // Its sentence says it goes ahead on its own once the other writer is done.
            waits = refused.verdict().waits();
            failure = pruneFailure(std::current_exception());
        } catch (...) {
            failure = pruneFailure(std::current_exception());
        }
        model_.gate_.call([&] {
            if (model_.repository() != repository) return;
            // Noted only when the refusal says it waits; any other failure leaves its sentence and
            // is not started again. The note is what pruneWaitsForLock answers from.
            if (waits) pruneWaitingForLock_ = repositoryID;
            setPruneSummary(failure);
        });
    });
}

std::optional<std::string> Maintenance::pruneWaitReason() const {
    // The comparison is strict, so a removal ready from 10:00 may go at exactly 10:00. Without a
    // planned date there is no reason to give either.
    if (!pruneAvailableFrom_ || !(*pruneAvailableFrom_ > model_.environment().clock.now()))
        return std::nullopt;
    return waitSentence(*pruneAvailableFrom_);
}

bool Maintenance::pruneWaitsForLock() const {
    // The ID is compared because the note outlives a change of backup: a removal waiting in one
    // backup must not be started in the one opened after it.
    return pruneWaitingForLock_ && *pruneWaitingForLock_ == model_.summary().repositoryID;
}

}  // namespace tandrel::model
