/*
 * Turns a reading of the network or of the battery into a go-ahead or a refusal that carries its
 * reason, already localized. Both rules keep no state of their own, test their conditions in a
 * fixed order and return at the first that holds, so the user gets one reason even when several
 * apply.
 */
#include "core/policy/WorkConditions.hpp"

#include "core/wording/LocalizedText.hpp"

#include <cmath>

namespace tandrel {

std::optional<std::string> NetworkConditions::Verdict::text() const {
    if (kind_ == Kind::go) return std::nullopt;
    return text_;
}

NetworkConditions::Verdict NetworkConditions::shouldSendRemoteCopies(const State& state) {
    if (state.isExpensive) {
        return Verdict::waiting(
            localized("This computer is on a connection that charges by the byte, so copies to "
                      "anywhere that is not on this computer are waiting. Update All sends them "
                      "anyway."));
    }
    if (state.isConstrained) {
        return Verdict::waiting(
            localized("Low Data Mode is on, so copies to anywhere that is not on this computer "
                      "are waiting. Update All sends them anyway."));
    }
    return Verdict::go();
}

std::optional<std::string> PowerConditions::Verdict::sentence() const {
    if (kind_ == Kind::go) return std::nullopt;
    return sentence_;
}

PowerConditions::Verdict PowerConditions::shouldStartScheduled(const State& state) {
    if (state.lowPowerMode) {
        return Verdict::waitingForPower(
            localized("Low Power Mode is on, so scheduled backups are waiting. You can still back "
                      "up now whenever you like."));
    }
    // A missing charge or a NaN one does not hold backups back, since a comparison with NaN is
    // false. Exactly 0.3 goes ahead too.
    if (state.onBattery && state.batteryFraction && *state.batteryFraction < lowBattery) {
        // Rounded, because a bare cast would cut a product just under a whole number down to the
        // one below; 0.3 gives 30.
        const auto percent = static_cast<std::int64_t>(std::llround(lowBattery * 100));
        return Verdict::waitingForPower(
            localized("Waiting for power. Backups resume when this computer is plugged in or the "
                      "battery is above %lld%%.",
                      {percent}));
    }
    return Verdict::go();
}

}  // namespace tandrel
