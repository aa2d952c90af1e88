/*
 * Hashes a policy from the index of its active variant alternative and then that alternative's
 * fields, so policies that compare equal hash alike.
 */
#include "core/policy/RetentionPolicy.hpp"

#include "core/util/HashCombine.hpp"

#include <type_traits>

std::size_t std::hash<tandrel::RetentionPolicy>::operator()(
    const tandrel::RetentionPolicy& policy) const noexcept {
    using tandrel::RetentionPolicy;
    // Without the index, lastN(7) and duration(7) would feed in the same single number; with it
    // they start from 1 and 2.
    std::size_t seed = policy.value().index();
    std::visit(
        [&seed](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, RetentionPolicy::LastN>) {
                tandrel::hashCombineValue(seed, payload.n);
            } else if constexpr (std::is_same_v<Payload, RetentionPolicy::Duration>) {
                tandrel::hashCombineValue(seed, payload.days);
            } else if constexpr (std::is_same_v<Payload, RetentionPolicy::Smart>) {
                tandrel::hashCombineValue(seed, payload.hourly);
                tandrel::hashCombineValue(seed, payload.daily);
                tandrel::hashCombineValue(seed, payload.monthly);
                tandrel::hashCombineValue(seed, payload.yearly);
            } else if constexpr (std::is_same_v<Payload, RetentionPolicy::Size>) {
                tandrel::hashCombineValue(seed, payload.bytes);
            }
        },
        policy.value());
    // LatestOnly has no fields and matches no branch above, so its hash is the bare index, 0.
    return seed;
}
