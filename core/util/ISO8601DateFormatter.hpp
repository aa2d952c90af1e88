#pragma once
// The internet date-time profile of ISO 8601 with fractional seconds, in UTC:
// written as 2026-01-05T08:30:00.250Z (exactly three fractional digits). Reading
// accepts only that form, so a date read and written again gives the same text.

#include "core/util/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class ISO8601DateFormatter {
public:
    // The date at millisecond precision (rounded as Date::repositoryPrecision does).
    // The date must be finite.
    std::string string(Date date) const;
    // Nothing when the text is not such a timestamp.
    std::optional<Date> date(std::string_view text) const;
};

}  // namespace tandrel
