#pragma once
// Words the report of files that kept changing while a backup read them: how many,
// which kinds of typically open files were among them, and what to do. It decides
// nothing about the backup itself.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tandrel::OpenFileHandling {

// Extensions (lower case, without the dot) of files typically kept open, each with a
// phrase naming the kind ("a database"). Built on first use, with the phrases in the
// language current at that moment.
const std::unordered_map<std::string, std::string>& livelyKinds();

// The kind of file the path names, by its extension in any case; nothing when the
// extension is not in livelyKinds.
std::optional<std::string> describe(std::string_view path);

// The sentence for the paths that kept changing while they were read; nothing when
// there are none.
std::optional<std::string> sentence(std::span<const std::string> unstablePaths);

}  // namespace tandrel::OpenFileHandling
