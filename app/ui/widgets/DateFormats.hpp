#pragma once
// The windows' ways of writing a moment, in the present language and the local time
// zone: `timestamp` with the date in the medium style and the time in the short style
// ("Dec 12, 2026, 11:04 PM"), `precise` with the time to the second ("Dec 12, 2026,
// 11:04:09 PM"), `dayOnly` with the date alone ("Dec 12, 2026") and `longDay` with the
// date alone in the long style ("December 12, 2026"). Each formatter is made once, on
// first use, and kept for the whole run.

#include "core/util/Date.hpp"

#include <QString>

namespace tandrel::views::DateFormats {

QString timestamp(Date date);
QString precise(Date date);
QString dayOnly(Date date);
QString longDay(Date date);

}  // namespace tandrel::views::DateFormats
