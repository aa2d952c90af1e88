/*
 * Reuses the stored writer identity when it decodes to a valid one, and otherwise makes a random
 * one and tries to store it.
 */
#include "app/model/opening/DeviceIdentity.hpp"

#include "core/util/Hex.hpp"
#include "diagnostics/DiagnosticLog.hpp"
#include "platform/random/SecureRandom.hpp"

namespace tandrel::model {

DeviceID DeviceIdentity::load(UserDefaults& defaults, std::string_view key) {
    if (const auto stored = defaults.value(key); stored && stored->is_string()) {
        if (const auto bytes = Hex::decode(stored->get<std::string>())) {
            if (const auto id = DeviceID::fromBytes(*bytes)) return *id;
        }
    }
    DeviceID::Bytes bytes{};
    // Outside the try block: a failing random source throws to the caller before anything is
    // stored, whereas a failed save is only logged.
    SecureRandom::fill(bytes);
    const DeviceID id(bytes);
    try {
        defaults.set(key, id.hex());
    } catch (const UserDefaultsError& error) {
        DiagnosticLog::error(
            LogCategory::device,
            "This machine's writer identity could not be kept: " + error.sentence());
    }
    return id;
}

}  // namespace tandrel::model
