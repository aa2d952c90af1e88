#pragma once
// What the last verification of one backup found, as the person was told it: kept
// with the backup's settings, so that a restart shows it again instead of a backup
// that was never read back.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <optional>
#include <string>

namespace tandrel {

struct VerificationOutcome {
    Date finishedAt;                 // when the last verification ended
    std::optional<Date> verifiedAt;  // the last one that read every piece and found nothing
    bool damageFound = false;
    std::string summary;  // the sentence the person was shown
    // Where it was read: the backup's folder or its bucket's or server's name; nothing in
    // records written before it was kept. Another place of the same backup was not read.
    std::optional<std::string> place{};

    friend bool operator==(const VerificationOutcome&, const VerificationOutcome&) = default;
    JSON encode(const JSONEncoding& encoding) const;
    static VerificationOutcome decode(const JSONDecoding& decoding);
};

}  // namespace tandrel
