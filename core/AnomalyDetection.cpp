/*
 * Turns the counts of one observation into shares of the tracked files and returns a signal for
 * each share that reaches its threshold, equality included. The checks are independent, so one
 * observation can raise several.
 */
#include "core/AnomalyDetection.hpp"

namespace tandrel::AnomalyDetection {

std::vector<AnomalySignal> look(const Observation& at) {
    std::vector<AnomalySignal> signals;
    // Must stay ahead of the divisions, since `filesTracked` is the divisor of all three shares.
    if (at.filesTracked < smallestMeaningfulSet) return signals;
    const auto tracked = static_cast<double>(at.filesTracked);
    const double modified = static_cast<double>(at.filesModified) / tracked;
    const double deleted = static_cast<double>(at.filesDeleted) / tracked;
    const double incompressible = static_cast<double>(at.filesBecameIncompressible) / tracked;
    if (modified >= modifiedShare) signals.push_back(AnomalySignal::massModification(modified));
    if (deleted >= deletedShare) signals.push_back(AnomalySignal::massDeletion(deleted));
    // Divided by the tracked files, not the modified ones, whatever the label says.
    if (incompressible >= incompressibleShare) {
        signals.push_back(AnomalySignal::entropyIncrease(incompressible));
    }
    return signals;
}

}  // namespace tandrel::AnomalyDetection
