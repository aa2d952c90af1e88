/*
 * Turns the counts of one backup run into signals, and signals into a warning for the user. look
 * divides each count by the tracked files and compares the share with its threshold; sentence then
 * uses the signals only to choose which phrases appear. Both are pure functions, so the caller
 * must pass sentence the same observation that look was given, or the numbers will not match the
 * signals.
 */
#include "core/policy/AnomalyDetection.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>

namespace tandrel::AnomalyDetection {

std::vector<AnomalySignal> look(const Observation& at) {
    std::vector<AnomalySignal> signals;
    // Also keeps the divisions below from dividing by zero.
    if (at.filesTracked < smallestMeaningfulSet) return signals;
    const auto tracked = static_cast<double>(at.filesTracked);
    const double modified = static_cast<double>(at.filesModified) / tracked;
    const double deleted = static_cast<double>(at.filesDeleted) / tracked;
    const double incompressible = static_cast<double>(at.filesBecameIncompressible) / tracked;
    // Each share is tested on its own, so one run can raise several signals. With 1,000 tracked
    // files, 300 modified give 0.3 and raise the signal, while 199 deleted give 0.199 and do not.
    if (modified >= modifiedShare) signals.push_back(AnomalySignal::massModification(modified));
    if (deleted >= deletedShare) signals.push_back(AnomalySignal::massDeletion(deleted));
    // Divided by the tracked files, not the modified ones, whatever the label says.
    if (incompressible >= incompressibleShare) {
        signals.push_back(AnomalySignal::entropyIncrease(incompressible));
    }
    return signals;
}

std::optional<std::string> sentence(std::span<const AnomalySignal> signals,
                                    const Observation& observation) {
    if (signals.empty()) return std::nullopt;
    auto any = [&](AnomalySignal::Kind kind) {
        return std::any_of(signals.begin(), signals.end(),
                           [kind](const AnomalySignal& signal) { return signal.kind() == kind; });
    };
    // The counts come from the observation, not from the signals' shares.
    std::vector<std::string> phrases;
    // Phrases follow the order of these tests, not that of the signals, and a kind that occurs
    // twice still gives one phrase.
    if (any(AnomalySignal::Kind::massModification)) {
        phrases.push_back(
            localized("%@ changed", {Phrasing::count(observation.filesModified, "file")}));
    }
    if (any(AnomalySignal::Kind::massDeletion)) {
        phrases.push_back(
            localized("%@ disappeared", {Phrasing::count(observation.filesDeleted, "file")}));
    }
    if (any(AnomalySignal::Kind::entropyIncrease)) {
        phrases.push_back(
            localized("%@ turned into data that does not look like documents any more",
                      {Phrasing::count(observation.filesBecameIncompressible, "file")}));
    }
    return localized(
        "An unusual amount changed since the last backup: %@. The backup was taken anyway, and "
        "nothing older will be removed until you say this was expected. If you did this "
        "yourself, it is fine.",
        {Phrasing::list(phrases)});
}

}  // namespace tandrel::AnomalyDetection
