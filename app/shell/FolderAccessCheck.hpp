#pragma once
// The diagnostic behind --folder-access: whether a folder chosen in one run can be
// reached again in a later run through its stored bookmark. The first run remembers
// the folder it was asked to open; a later run resolves the bookmark and writes and
// reads a probe file there. Each prints its lines and never fails: every failure
// becomes a line that begins "result: ".

#include "platform/defaults/UserDefaults.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace tandrel::shell::FolderAccessCheck {

// The settings key of the bookmark; it stays after the check.
inline constexpr std::string_view bookmarkKey = "diagnostic.folderAccessBookmark";

void remember(const std::string& folder, UserDefaults& defaults, std::ostream& out);
void resolveAndUse(const UserDefaults& defaults, std::ostream& out);

}  // namespace tandrel::shell::FolderAccessCheck
