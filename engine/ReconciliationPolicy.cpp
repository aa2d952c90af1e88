/*
 * Picks the reason, if one holds, for a run to read every file again, and words it for people. The
 * choice depends only on its arguments and `interval`; only the wording reads a clock.
 */
#include "engine/ReconciliationPolicy.hpp"

#include "core/util/Clock.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

std::optional<ReconciliationPolicy::Reason> ReconciliationPolicy::reasonToReconcile(
    const History& history, const std::string& appVersion, Date now) const {
    if (history.previousFlags.contains(SnapshotFlag::inconsistentSource)) {
        return Reason::previousRunWasInconsistent();
    }
    // A history with no recorded version falls through here: unknown does not count as changed.
    if (history.previousAppVersion && *history.previousAppVersion != appVersion) {
        return Reason::appVersionChanged(*history.previousAppVersion, appVersion);
    }
    // Must precede the interval test, which dereferences this date.
    if (!history.lastReconciledAt) {
        return Reason::noPreviousReconciliation();
    }
    // Not strict: exactly one interval after the last full check is already overdue.
    if (now.timeIntervalSince(*history.lastReconciledAt) >= interval) {
        // With an interval of 604800, an age of 604799 seconds gives no reason and 604800 gives
        // this one.
        return Reason::overdue(*history.lastReconciledAt);
    }
    return std::nullopt;
}

std::string ReconciliationPolicy::Reason::description(const Clock& clock) const {
    // The kind is the variant's index, so Kind and Value must list their cases in the same order;
    // otherwise as<>() yields null and is dereferenced below.
    switch (kind()) {
        case Kind::overdue:
            return localized("the last full check was %@",
                             {Phrasing::ago(as<Overdue>()->since, clock.now())});
        case Kind::appVersionChanged: {
            const auto& change = *as<AppVersionChanged>();
            return localized("Tandrel changed from %@ to %@ since the last full check",
                             {change.from, change.to});
        }
        case Kind::noPreviousReconciliation:
            return localized("this backup has never been fully checked against your files");
        case Kind::previousRunWasInconsistent:
            return localized("the last backup could not read some files cleanly");
    }
    return {};
}

std::string ReconciliationPolicy::Reason::description() const {
    return description(Clock::system());
}

}  // namespace tandrel
