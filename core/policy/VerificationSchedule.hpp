#pragma once
// When the repository was last read back, in two depths, and which reading is due
// now; and the sentences that report a verification's outcome.
//
// A date recorded under a clock that ran ahead must not put verification off until
// the clock catches up: a stored date later than `now` counts as never.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct VerificationSchedule {
    enum class Due { nothing, sample, full };
    enum class Depth { nothing, sample, everything };

    // A sampled verification is due this long after the last one (7 days).
    static constexpr double sampleEvery = 604'800;
    // A full verification is due this long after the last full one (90 days).
    static constexpr double fullEvery = 7'776'000;
    // The share of packs a sampled verification reads.
    static constexpr double sampleFraction = 0.05;

    std::optional<Date> lastSample;  // a verification of either depth
    std::optional<Date> lastFull;

    // Nothing while the user is at the machine; otherwise full before sample.
    Due due(Date at, bool isIdle) const;
    static Depth depth(Due due);
    // A copy updated for a verification of depth `due` that ran at `date`.
    VerificationSchedule recorded(Due due, Date date) const;

    friend bool operator==(const VerificationSchedule&, const VerificationSchedule&) = default;
    JSON encode(const JSONEncoding& encoding) const;
    static VerificationSchedule decode(const JSONDecoding& decoding);
};

namespace VerificationWording {

// "Everything in this backup is intact. 1,234 pieces checked, 5.2 GB read."
std::string everythingIntact(std::int64_t pieces, std::uint64_t bytesRead);
// Looked up once, on first use, and kept for the life of the process.
const std::string& sampleFoundNothing();
const std::string& neverChecked();

// Whether a report confirms the whole backup: healthy, and every one of at least one
// pack checked.
bool countsAsVerified(bool isHealthy, std::int64_t checked, std::int64_t total);

}  // namespace VerificationWording
}  // namespace tandrel
