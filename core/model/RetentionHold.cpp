/*
 * Hashes hold reasons and holds from their fields, so that equal values hash alike.
 */
#include "core/model/RetentionHold.hpp"

#include "core/util/HashCombine.hpp"

std::size_t std::hash<tandrel::HoldReason>::operator()(
    const tandrel::HoldReason& reason) const noexcept {
    using tandrel::HoldReason;
    // The alternative's index keeps a user request and a verification failure apart. An anomaly
    // carries nothing more, so its hash is the bare index, 0.
    std::size_t seed = reason.value().index();
    if (const auto* requested = reason.as<HoldReason::UserRequested>()) {
        tandrel::hashCombineValue(seed, requested->note);
    } else if (const auto* failure = reason.as<HoldReason::VerificationFailure>()) {
        tandrel::hashCombineValue(seed, failure->snapshot);
    }
    return seed;
}

std::size_t std::hash<tandrel::RetentionHold>::operator()(
    const tandrel::RetentionHold& hold) const noexcept {
    return tandrel::hashValues(hold.id, hold.reason, hold.protectsSnapshotsBefore, hold.createdAt,
                               hold.clearedAt);
}
