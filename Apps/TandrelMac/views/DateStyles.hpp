#pragma once
// Moments written for people in the locale's own styles, as the panes and sheets show
// them: a medium date with a short or medium time, or the medium date alone.

#include "core/util/Date.hpp"

#include <QString>

namespace tandrel::views::DateStyles {

enum class Style { none, shortStyle, medium };

// The date and the time of day in the given styles, in the local time zone; `none`
// leaves that half out.
QString written(Date date, Style dateStyle, Style timeStyle);

// "Dec 12, 2026, 11:04 PM": the date in the medium style, the time in the short one.
inline QString timestamp(Date date) {
    return written(date, Style::medium, Style::shortStyle);
}
// "Dec 12, 2026": the medium date without a time.
inline QString dayOnly(Date date) {
    return written(date, Style::medium, Style::none);
}

}  // namespace tandrel::views::DateStyles
