#pragma once
// Whether an item some names below a folder is itself a folder, reached one folder at
// a time through descriptors without following a link, so that a path longer than the
// system takes whole is answered too. For wording what a backup left out, never for
// what it stores.

#include <optional>
#include <span>
#include <string>

namespace tandrel::FolderBelow {

// Nothing when the way down or the item cannot be examined (gone, moved, no access, no
// descriptor to spare); a link is not a folder.
std::optional<bool> isFolder(const std::string& root, std::span<const std::string> below);

}  // namespace tandrel::FolderBelow
