#pragma once
// Moments as the model puts them into its sentences and folder names.

#include "core/util/Date.hpp"

#include <string>

namespace tandrel::model {

// The date in the locale's medium style and the time in its short style, in the local
// time zone: "Dec 12, 2026, 11:04 PM".
std::string mediumDateShortTime(Date date);

// "2025-03-07 1415": the local date and the time of day in 24-hour form, without a
// separator between hours and minutes, always in ASCII digits.
std::string folderStamp(Date date);

}  // namespace tandrel::model
