#pragma once
// The X server's own count of the time since the last input, from its screen saver
// extension. Kept apart from everything else: the X headers define names (None, Bool,
// Status) that clash with Qt's and ours.

#include <optional>
#include <string>

namespace tandrel::qtplatform::XServerIdleTime {

// Seconds since the last input on `display` (such as ":0"); nothing when the display
// cannot be opened or has no screen saver extension.
std::optional<double> seconds(const std::string& display);

}  // namespace tandrel::qtplatform::XServerIdleTime
