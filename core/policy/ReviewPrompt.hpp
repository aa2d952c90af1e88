#pragma once
// When to ask the user for a review: only once the application has proved itself
// (several successful backups, two weeks of use), only at a moment of success, at most
// twice, never after a refusal, and never sooner than 120 days after the last time.
// A plain value kept in the user's settings; the caller passes the moment and `now`.

#include "core/util/Date.hpp"
#include "core/util/JSONCoding.hpp"

#include <cstdint>
#include <optional>

namespace tandrel {

struct ReviewPrompt {
    enum class Moment {
        backupSucceeded,
        verificationPassed,
        restoreFinished,
        somethingWentWrong,
        ordinary
    };

    static constexpr std::int64_t maximumAsks = 2;
    static constexpr double minimumBetweenAsks = 10'368'000;  // 120 days
    static constexpr std::int64_t minimumBackups = 5;
    static constexpr double settlingIn = 1'209'600;  // 14 days

    std::int64_t successfulBackups = 0;
    std::optional<Date> firstUsed;
    std::optional<Date> lastAsked;
    std::int64_t timesAsked = 0;
    bool everDeclined = false;

    // Whether to request a review at `moment`; both bounds count as passed when met exactly.
    bool shouldAsk(Moment moment, Date now) const;
    // A copy recording a request made at `date`.
    ReviewPrompt asked(Date date) const;
    // A copy recording that the user declined; no request follows ever again.
    ReviewPrompt declined() const;

    friend bool operator==(const ReviewPrompt&, const ReviewPrompt&) = default;
    // Keys as the fields; absent dates are left out and read as absent.
    JSON encode(const JSONEncoding& encoding) const;
    static ReviewPrompt decode(const JSONDecoding& decoding);
};

}  // namespace tandrel
