#pragma once
// The identity under which this machine writes into repositories. Made once, from the
// secure random source, and kept in the user's settings, so a writer lock left by an
// earlier run is recognised as this machine's own.

#include "core/model/Identifiers.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <string_view>

namespace tandrel::model::DeviceIdentity {

// The identity stored under `key` (lower-case hexadecimal of 16 bytes). When there is
// none, or what is stored is not one, a fresh identity is made and stored; when it
// cannot be stored it still serves this run.
DeviceID load(UserDefaults& defaults, std::string_view key);

}  // namespace tandrel::model::DeviceIdentity
