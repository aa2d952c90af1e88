#pragma once
// Path texts as the rules compare them: one standard form for the usual ways of
// typing a folder, and the last component and extension of a name. Purely textual
// apart from looking up home folders; symbolic links are left alone.

#include <string>
#include <string_view>
#include <vector>

namespace tandrel::PathText {

// A leading "~" becomes the current user's home folder and "~name" that user's home
// folder (left as typed when there is no such user).
std::string expandingTilde(std::string_view path);

// The tilde expanded, empty and "." components and trailing "/" removed, and ".."
// resolved in absolute paths ("/.." stays "/"); relative paths keep their "..".
// The empty path stays empty.
std::string standardizing(std::string_view path);

// Whether `path` begins with `folder` followed by "/", compared as bytes: a sibling
// whose name merely extends the folder's name is not below it.
inline bool isBelow(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The last component, ignoring trailing "/"; "/" for a path of slashes only.
std::string_view lastPathComponent(std::string_view path);

// What follows the last "." of the last component; empty when it has no ".".
std::string_view pathExtension(std::string_view path);

// The extension with A-Z lowered and every other byte kept: known extensions are
// ASCII, and names need not be valid UTF-8.
std::string lowerCasePathExtension(std::string_view path);

// The components joined with "/" ("a/b.txt"); "" for none.
std::string joined(const std::vector<std::string>& components);

}  // namespace tandrel::PathText
