#pragma once
// Notices when a backup saw an unusual amount of change since the previous one (many
// files modified, gone, or turned into data that no longer compresses) and words it.

#include "core/policy/AnomalySignal.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel::AnomalyDetection {

// Fewer tracked files than this never raise a signal.
inline constexpr std::uint64_t smallestMeaningfulSet = 200;
// Shares of the tracked files from which each signal is raised (inclusive).
inline constexpr double modifiedShare = 0.3;
inline constexpr double deletedShare = 0.2;
inline constexpr double incompressibleShare = 0.1;

// What one run counted against the previous backup.
struct Observation {
    // Files the comparison covered: the denominator of every share.
    std::uint64_t filesTracked = 0;
    std::uint64_t filesModified = 0;
    std::uint64_t filesDeleted = 0;
    std::uint64_t filesBecameIncompressible = 0;

    friend bool operator==(const Observation&, const Observation&) = default;
};

// The signals the observation raises, in the order massModification, massDeletion,
// entropyIncrease; empty when nothing is unusual.
std::vector<AnomalySignal> look(const Observation& at);

// The warning for the user, with the counts taken from the observation; nothing when
// there are no signals.
std::optional<std::string> sentence(std::span<const AnomalySignal> signals,
                                    const Observation& observation);

}  // namespace tandrel::AnomalyDetection
