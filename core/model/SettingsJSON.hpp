#pragma once
// The JSON setting of records kept in the user's settings store: dates as seconds
// since 2001-01-01 00:00:00 UTC, byte strings as base64.

#include "core/util/JSONCoding.hpp"

namespace tandrel::SettingsJSON {

inline JSONEncoding encoding() {
    return JSONEncoding(DateCodingStrategy::secondsSinceReferenceDate);
}
inline JSONDecoding decoding(const JSON& value) {
    return JSONDecoding(value, DateCodingStrategy::secondsSinceReferenceDate);
}

}  // namespace tandrel::SettingsJSON
