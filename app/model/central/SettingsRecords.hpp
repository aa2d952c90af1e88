#pragma once
// The records the model keeps per backup in the user's settings (the schedule, the
// window, what the last verification found), stored and read as settings JSON.

#include "core/model/SettingsJSON.hpp"
#include "diagnostics/DiagnosticLog.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <optional>
#include <string>

namespace tandrel::model {

// Stores a settings record; a record that cannot be kept is logged, never shown.
template <class Record>
void storeRecord(UserDefaults& defaults, const std::string& key, const Record& record) {
    try {
        defaults.set(key, SettingsJSON::encoding().encode(record));
    } catch (const EncodingError&) {
    } catch (const UserDefaultsError& error) {
        DiagnosticLog::error(LogCategory::scheduler,
                             "A setting could not be kept: " + error.sentence());
    }
}

// The stored record; nothing when it is absent or does not decode.
template <class Record>
std::optional<Record> storedRecord(const UserDefaults& defaults, const std::string& key) {
    const auto value = defaults.value(key);
    if (!value) return std::nullopt;
    try {
        return SettingsJSON::decoding(*value).decode<Record>();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tandrel::model
