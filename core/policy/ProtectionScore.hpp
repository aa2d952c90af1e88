#pragma once
// How well the user's files are protected, as points out of 100 from five facts, with
// a step for each fact not yet true. Damage, a location reporting faults, or an
// unconfirmed unusual change caps the score at 50, because no further copy fixes them.

#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class ProtectionScore {
public:
    struct Inputs {
        std::int64_t confirmedCopies;  // the backup itself included
        std::int64_t offsiteCopies;    // of those, kept somewhere else
        std::optional<Date> lastVerified;
        std::optional<Date> lastSuccessfulBackup;
        bool hasUnresolvedDamage;
        bool hasDestinationReportingFaults;
        bool hasUnacknowledgedAnomaly;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    struct Step {
        std::string what;     // a short imperative, in the current language
        std::int64_t points;  // what doing it would add

        const std::string& id() const { return what; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    ProtectionScore(const Inputs& inputs, Date now);

    std::int64_t outOf = 100;
    std::int64_t points = 0;
    std::vector<Step> steps;  // the facts not yet true, in the order they are scored
    bool isCappedByDamage = false;
    std::int64_t confirmedCopies = 0;
    bool cappedByFault = false;
    bool cappedByAnomaly = false;

    bool isCappedByRisk() const { return cappedByFault || cappedByAnomaly; }
    bool isCapped() const { return isCappedByDamage || isCappedByRisk(); }

    // One sentence summing up the score.
    std::string sentence() const;
    // The step worth most points (the earlier on a tie); nothing when capped.
    std::optional<Step> nextStep() const;

    friend bool operator==(const ProtectionScore&, const ProtectionScore&) = default;
};

}  // namespace tandrel
