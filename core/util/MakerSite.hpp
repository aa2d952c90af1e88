#pragma once
// Where the maker's free reader tools and the published format live, named once for
// the recovery guide and the drive read-me.

#include <string_view>

namespace tandrel::MakerSite {

inline constexpr std::string_view downloadPage = "https://tandrel.org/download";
inline constexpr std::string_view formatPage = "https://tandrel.org/format";

// The separate restore application and the command-line reader.
inline constexpr std::string_view restoreAppName = "Tandrel Restore";
inline constexpr std::string_view readerName = "tandrel-read";

}  // namespace tandrel::MakerSite
