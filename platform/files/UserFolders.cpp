/*
 * Works out where a user's desktop folders lie by scanning a user-dirs file line by line, without
 * running a shell. A lookup turns the kind into its key through one table, takes the value of
 * matching lines, expands a leading $HOME with the home passed in, and falls back to the table's
 * English name. Nothing is cached: each lookup opens and reads the file again, so edits show at
 * the next call.
 */
#include "platform/files/UserFolders.hpp"

#include "platform/files/HomeFolder.hpp"

#include <cstdlib>
#include <fstream>

namespace tandrel::UserFolders {
namespace {

// Each folder's key in the user-dirs file and its English default name.
struct Names {
    Kind kind;
    std::string_view key;
    std::string_view english;
};

constexpr Names names[] = {
    {Kind::desktop, "XDG_DESKTOP_DIR", "Desktop"},
    {Kind::documents, "XDG_DOCUMENTS_DIR", "Documents"},
    {Kind::downloads, "XDG_DOWNLOAD_DIR", "Downloads"},
    {Kind::music, "XDG_MUSIC_DIR", "Music"},
    {Kind::pictures, "XDG_PICTURES_DIR", "Pictures"},
    {Kind::videos, "XDG_VIDEOS_DIR", "Videos"},
};

const Names& namesOf(Kind kind) {
    for (const Names& entry : names)
        if (entry.kind == kind) return entry;
    return names[0];
}

std::string withoutTrailingSlashes(std::string path) {
    // The size test keeps the root folder "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of a `KEY="value"` line, quotes taken off and backslash escapes undone;
// nothing for a value that is neither "$HOME/..." nor absolute, as xdg-user-dirs ignores those.
std::optional<std::string> folderOf(std::string_view value, std::string_view home) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    const std::size_t close = value.find('"', 1);
    std::string unquoted;
    for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unquoted += value[i];
    }
    if (close == std::string_view::npos) return std::nullopt;
    if (unquoted == "$HOME") return std::string(home);
    // "$HOME" is 5 characters, so the slash stays: "$HOME/Music" with home "/home/ann" gives
    // "/home/ann/Music".
    if (unquoted.starts_with("$HOME/")) return std::string(home) + unquoted.substr(5);
    if (unquoted.starts_with("/")) return unquoted;
    return std::nullopt;
}

}  // namespace

std::string_view englishName(Kind kind) {
    return namesOf(kind).english;
}

std::string userDirsFile(std::string_view home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // The variable describes the running user's environment, so it is not applied to another
    // user's home.
    if (configHome != nullptr && configHome[0] == '/' && home == HomeFolder::current())
        return std::string(configHome) + "/user-dirs.dirs";
    return std::string(home) + "/.config/user-dirs.dirs";
}

std::optional<std::string> path(Kind kind, std::string_view home, std::string_view userDirsFile) {
    std::optional<std::string> found;
    // A file that cannot be opened yields no lines, which leads to the default name below.
    std::ifstream file{std::string(userDirsFile)};
    const std::string wanted = std::string(namesOf(kind).key) + "=";
    for (std::string line; std::getline(file, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, wanted.size(), wanted) != 0) continue;
        // The last entry wins, as it does for the shell that reads this file.
        if (auto folder = folderOf(std::string_view(line).substr(start + wanted.size()), home))
            found = std::move(folder);
    }
    // Both sides are trimmed before they are compared, so an entry of "$HOME/" also counts as the
    // home folder.
    const std::string homeFolder = withoutTrailingSlashes(std::string(home));
    if (!found) return homeFolder + "/" + std::string(englishName(kind));
    std::string folder = withoutTrailingSlashes(std::move(*found));
    if (folder == homeFolder) return std::nullopt;
    return folder;
}

}  // namespace tandrel::UserFolders
