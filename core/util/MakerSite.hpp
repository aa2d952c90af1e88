#pragma once
// Where the maker's free reader tools, the published format and the help address live,
// named once for the recovery guide, the drive read-me and the diagnostics sheet.

#include <string_view>

namespace tandrel::MakerSite {

inline constexpr std::string_view downloadPage = "https://tandrel.org/download";
inline constexpr std::string_view formatPage = "https://tandrel.org/format";
// Where a person writes for help, pasting the diagnostic report into the message.
inline constexpr std::string_view supportAddress = "help@tandrel.org";

// The separate restore application and the command-line reader.
inline constexpr std::string_view restoreAppName = "Tandrel Restore";
inline constexpr std::string_view readerName = "tandrel-read";

}  // namespace tandrel::MakerSite
