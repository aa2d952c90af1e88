#pragma once
// The one JSON setting of every file kept in a repository: keys sorted, dates as
// ISO 8601 text in UTC with milliseconds, byte strings as base64.

#include "core/util/ISO8601DateFormatter.hpp"
#include "core/util/JSONCoding.hpp"

namespace tandrel::RepositoryJSON {

// Compact, or pretty-printed with line breaks and indentation.
inline JSONEncoder encoder(bool pretty) {
    return JSONEncoder(DateCodingStrategy::iso8601WithMilliseconds, pretty);
}
inline JSONDecoder decoder() {
    return JSONDecoder(DateCodingStrategy::iso8601WithMilliseconds);
}
inline ISO8601DateFormatter makeFormatter() {
    return ISO8601DateFormatter();
}

}  // namespace tandrel::RepositoryJSON
