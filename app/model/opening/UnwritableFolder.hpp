#pragma once
// A folder chosen for a new backup that this account may not write in: said as that,
// never as a place that cannot be reached (the folder is there; the system refuses).

#include <optional>
#include <string>

namespace tandrel::model::UnwritableFolder {

// The sentence for a new backup in `folder` (a standard path) when the folder, or the
// nearest folder above it that exists (where the missing ones would be made), refuses
// this account's writing; nothing when it does not, or nothing of it can be found.
std::optional<std::string> refusal(const std::string& folder);

}  // namespace tandrel::model::UnwritableFolder
