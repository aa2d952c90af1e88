#pragma once
// Where a phone or tablet can send its backup, and what each choice means. The texts
// name the device by its kind ("iPhone" or "iPad") at the moment they are made.

#include <array>
#include <string>

namespace tandrel::DeviceDestination {

enum class Kind { nearbyComputer, cloudFolder, onDevice };

inline constexpr std::array<Kind, 3> allCases = {Kind::nearbyComputer, Kind::cloudFolder,
                                                 Kind::onDevice};
// The kinds a person may pick: keeping the backup on the device itself is never one.
inline constexpr std::array<Kind, 2> choosable = {Kind::nearbyComputer, Kind::cloudFolder};

std::string name(Kind kind);
// Whether a backup sent there survives the loss of the device.
bool isRealProtection(Kind kind);
std::string explanation(Kind kind);

// Why the device offers no USB drive or network share.
std::string whyNotADrive();
// Why a large first backup needs the app open.
std::string backgroundLimit();

}  // namespace tandrel::DeviceDestination
