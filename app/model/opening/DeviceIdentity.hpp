#pragma once
// The identity under which this machine writes into repositories. Made once, from the
// secure random source, and kept in the user's settings, so a writer lock left by an
// earlier run is recognised as this machine's own.

#include "core/model/Identifiers.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::model::DeviceIdentity {

// The identity stored under `key` (lower-case hexadecimal of 16 bytes). When there is
// none, or what is stored is not one, a fresh identity is made and stored; when it
// cannot be stored it still serves this run.
DeviceID load(UserDefaults& defaults, std::string_view key);

// The identity loaded at its first use, from whichever thread asks first, instead of at
// the start: making one writes the whole settings file, which the window need not wait
// for. Thread-safe; `defaults` must outlive it.
class Lazy {
public:
    Lazy(UserDefaults& defaults, std::string_view key) : defaults_(defaults), key_(key) {}
    const DeviceID& get() const {
        std::call_once(loaded_, [this] { id_.emplace(load(defaults_, key_)); });
        return *id_;
    }

private:
    UserDefaults& defaults_;
    std::string key_;
    mutable std::once_flag loaded_;
    mutable std::optional<DeviceID> id_;
};

}  // namespace tandrel::model::DeviceIdentity
