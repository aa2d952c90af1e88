#pragma once
// The machine's power as the scheduling loop needs it. Batteries and mains adapters
// are read from the kernel's power-supply folder (/sys/class/power_supply): a mains
// adapter that is online means mains power, otherwise a discharging battery means
// battery power; the charge comes from "capacity", else "energy_now"/"energy_full",
// else "charge_now"/"charge_full". Power saving is power-profiles-daemon's
// "power-saver" profile. A folder that is missing or says nothing reads as mains power
// with no known charge.

#include "app/platform/SessionSources.hpp"

#include <QString>

#include <string>

namespace tandrel::qtplatform {

class PowerReader final : public PowerSource {
public:
    // `supplies` is the power-supply folder; `systemBus` the bus of the profile daemon
    // (empty: the system bus).
    explicit PowerReader(std::string supplies = "/sys/class/power_supply", QString systemBus = {});
    PowerConditions::State current() const override;

    // The supplies' part alone, for the folder given.
    static PowerConditions::State readSupplies(const std::string& folder);

    // How long the profile daemon may take to answer before power saving counts as off.
    static constexpr int answerWithinMilliseconds = 2'000;

private:
    bool powerSaver() const;

    std::string supplies_;
    QString systemBus_;
};

}  // namespace tandrel::qtplatform
