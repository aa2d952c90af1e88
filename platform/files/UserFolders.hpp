#pragma once
// The desktop's own folders for a user's documents, pictures and the like, as the
// freedesktop user-dirs file names them (what `xdg-user-dir` reports), so that the
// folders offered are the ones the file manager shows, in the user's language.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::UserFolders {

enum class Kind { desktop, documents, downloads, music, pictures, videos };

// "user-dirs.dirs" in the user's config folder: "$XDG_CONFIG_HOME" when `home` is the
// current user's home and that variable holds an absolute path, else "<home>/.config".
std::string userDirsFile(std::string_view home);

// The folder of `kind`: its "XDG_<KIND>_DIR" entry in `userDirsFile` ("$HOME/..." or an
// absolute path), else "<home>/<English name>". Nothing when the entry names the home
// folder itself, which is how a desktop turns one of these folders off.
std::optional<std::string> path(Kind kind, std::string_view home, std::string_view userDirsFile);

// The English name, and the default folder name: "Desktop", ..., "Videos".
std::string_view englishName(Kind kind);

}  // namespace tandrel::UserFolders
