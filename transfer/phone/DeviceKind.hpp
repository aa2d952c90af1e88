#pragma once
// Which kind of phone-side device the program runs on: one value for the whole
// process, behind a lock.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

enum class DeviceKind { iPhone, iPad };

namespace DeviceKinds {
// "iPhone" or "iPad".
std::string rawValue(DeviceKind kind);
// Exactly "iPhone" or "iPad"; nothing for anything else.
std::optional<DeviceKind> fromRawValue(std::string_view text);
// The kind of this device: iPhone until it is set.
DeviceKind current();
void setCurrent(DeviceKind kind);
// The raw text of current().
std::string word();
}  // namespace DeviceKinds

}  // namespace tandrel
