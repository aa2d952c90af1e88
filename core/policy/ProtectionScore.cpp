/*
 * Adds up points for five facts about the backups and keeps a step for each fact that does not
 * hold. The constructor does all the scoring and then applies the cap. sentence and nextStep read
 * the stored result, so changing a public field afterwards changes what they say without a new
 * calculation.
 */
#include "core/policy/ProtectionScore.hpp"

#include "core/wording/LocalizedText.hpp"

#include <algorithm>

namespace tandrel {
namespace {

// An upper limit applied with min: a sum of 75 becomes 50, while a sum of 30 stays 30.
constexpr std::int64_t cap = 50;
constexpr double verifiedWithin = 7'776'000;  // 90 days
constexpr double backedUpWithin = 604'800;    // 7 days

// A date in the future counts as recent.
bool within(const std::optional<Date>& date, Date now, double seconds) {
    // A missing date is never recent, and the bound is strict: a backup exactly 7 days old no
    // longer counts.
    return date && now.timeIntervalSince(*date) < seconds;
}

}  // namespace

ProtectionScore::ProtectionScore(const Inputs& inputs, Date now)
    : confirmedCopies(inputs.confirmedCopies) {
    std::int64_t sum = 0;
    // Each fact gives either its points or a step worth the same amount, so before any cap the sum
    // and the open steps together make 100, the value of outOf. One copy, not offsite, verified
    // and backed up recently, gives 30 + 15 + 10 = 55 and leaves steps worth 25 and 20.
    const auto score = [&](bool fact, std::int64_t worth, const char* step) {
        if (fact) {
            sum += worth;
        } else {
            steps.push_back({localized(step), worth});
        }
    };
    score(inputs.confirmedCopies >= 1, 30, "Make a backup");
    score(inputs.confirmedCopies >= 2, 25, "Add a second location");
    score(inputs.offsiteCopies >= 1, 20, "Keep one copy somewhere else, such as a cloud folder");
    score(within(inputs.lastVerified, now, verifiedWithin), 15,
          "Check the backup can be read back");
    score(within(inputs.lastSuccessfulBackup, now, backedUpWithin), 10, "Back up in the last week");

    points = sum;
    // Damage goes first and hides the other causes: cappedByFault and cappedByAnomaly stay false
    // even if their inputs are set.
    if (inputs.hasUnresolvedDamage) {
        points = std::min(sum, cap);
        isCappedByDamage = true;
    } else if (inputs.hasDestinationReportingFaults || inputs.hasUnacknowledgedAnomaly) {
        points = std::min(sum, cap);
        cappedByFault = inputs.hasDestinationReportingFaults;
        cappedByAnomaly = inputs.hasUnacknowledgedAnomaly;
    }
}

std::string ProtectionScore::sentence() const {
    // The capped cases come before the points, since a capped score of 50 would otherwise read as
    // an ordinary middling one.
    if (isCappedByDamage) {
        return localized(
            "Part of this backup is damaged. Nothing else counts for much until that is dealt "
            "with.");
    }
    if (cappedByFault && cappedByAnomaly) {
        return localized(
            "A drive is reporting faults and an unusual change has not been confirmed. Both are "
            "described above, and "
            "neither is fixed by another copy, so nothing else counts for much until they are.");
    }
    if (cappedByFault) {
        return localized(
            "A drive holding one of your copies is reporting faults, described above. That copy is "
            "not one to count "
            "on until it is fixed, and nothing else counts for much until it is.");
    }
    if (cappedByAnomaly) {
        return localized(
            "An unusual number of files changed and nobody has said that was expected, described "
            "above. That is "
            "worth more than another copy right now.");
    }
    // At 90 or more, at most the 10-point step is open, because missing the next larger one leaves
    // 85.
    if (points >= 90) return localized("About as well protected as this can make you.");
    if (points >= 60) return localized("Reasonably protected. The largest thing left is below.");
    if (points < 30) return localized("Not protected yet.");
    if (confirmedCopies >= 2)
        return localized("Not protected enough yet. The largest thing left is below.");
    // Reached with 30 to 59 points and fewer than two copies. With no copy, and so none offsite,
    // the sum is at most 15 + 10 = 25 and the test for under 30 has already returned.
    return localized("One copy, which is better than none and not much better.");
}

std::optional<ProtectionScore::Step> ProtectionScore::nextStep() const {
    // The steps remain in the list under a cap; they are just not recommended here.
    if (isCapped() || steps.empty()) return std::nullopt;
    // max_element keeps the first of equal elements.
    return *std::max_element(steps.begin(), steps.end(),
                             [](const Step& a, const Step& b) { return a.points < b.points; });
}

}  // namespace tandrel
