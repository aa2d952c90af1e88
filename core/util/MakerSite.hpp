#pragma once
// The help address, named once for the diagnostics sheet.

#include <string_view>

namespace tandrel::MakerSite {

// Where a person writes for help, pasting the diagnostic report into the message.
inline constexpr std::string_view supportAddress = "help@tandrel.org";

}  // namespace tandrel::MakerSite
