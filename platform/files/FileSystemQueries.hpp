#pragma once
// Questions about the file system that rules ask before acting: where a path really
// leads and whether a folder can be listed.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::FileSystemQueries {

// The path with every symbolic link, "." and ".." resolved, as far as it exists: the
// deepest existing folder on the way is resolved and the rest of the path appended
// unchanged. Nothing for a relative path, a path holding a NUL byte, or when not even
// "/" can be resolved.
std::optional<std::string> resolvingSymbolicLinks(std::string_view path);

// Whether the folder can be opened and read to its end (an empty folder counts).
bool canList(std::string_view folder);

}  // namespace tandrel::FileSystemQueries
