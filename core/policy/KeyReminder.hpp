#pragma once
// When to ask the user whether they still have the recovery key of a backup, and what
// they answered. A plain value with no clock: the caller passes the present time and
// the date the backup was created.

#include "core/util/Date.hpp"
#include "core/util/JSONCoding.hpp"

#include <optional>
#include <string>

namespace tandrel {

struct KeyReminder {
    // A backup younger than this is never asked about (30 days).
    static constexpr double settlingIn = 2'592'000;
    // The least time between the reference date and the next question (182 days).
    static constexpr double askEvery = 15'724'800;

    std::optional<Date> lastConfirmed;  // when the user last said they still have it
    std::optional<Date> lastAsked;      // when the question was last put
    bool declinedToCheck = false;       // never ask again

    // Never after a decline, nor while the backup is settling in; otherwise once
    // `askEvery` has passed since the last confirmation, else the last question, else
    // the backup's creation. Both bounds include equality.
    bool shouldAsk(Date now, Date backupCreated) const;

    // The user still has the key: confirmed and asked at `date`.
    KeyReminder confirmed(Date at) const;
    KeyReminder asked(Date at) const;
    KeyReminder declined() const;

    static const std::string& question();
    // Shown beside the offer of a replacement key.
    static const std::string& cannotFindIt();

    friend bool operator==(const KeyReminder&, const KeyReminder&) = default;
    // Absent dates are left out; "declinedToCheck" is always written and required.
    JSON encode(const JSONEncoding& encoding) const;
    static KeyReminder decode(const JSONDecoding& decoding);
};

}  // namespace tandrel
