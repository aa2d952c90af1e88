#pragma once
// How the helper opens the folders it keeps, and tells places apart in them.

#include "helper/HelperPlaces.hpp"
#include "helper/TrustedFolder.hpp"

#include <optional>
#include <string>

namespace tandrel::helperFolders {

// The folder at `path`; nothing when it does not exist. Throws TrustedFolderError
// when it exists but fails the checks.
std::optional<TrustedFolder> openIfThere(const HelperPlaces& places, const std::string& path);
// The folder at `path` for a clean-up; nothing when it is missing, or when it fails
// the checks, which is logged: what lies there is `leftAlone` then.
std::optional<TrustedFolder> openForCleanUp(const HelperPlaces& places, const std::string& path,
                                            const std::string& leftAlone);
// Whether `path` lies strictly below `folder` ("" being the top of a mount, below
// which every other place lies).
bool isBelow(const std::string& path, const std::string& folder);

}  // namespace tandrel::helperFolders
