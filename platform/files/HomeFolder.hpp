#pragma once
// Where users' home folders are.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::HomeFolder {

// The current user's home folder: $HOME when it holds an absolute path, otherwise the
// user's entry in the password database, otherwise "/".
std::string current();

// The home folder of the named user from the password database, or nothing when there
// is no such user.
std::optional<std::string> ofUser(std::string_view name);

// The application's data folder, shared with what reads its state (widgets, crash
// notes): "$XDG_DATA_HOME/tandrel", else "$HOME/.local/share/tandrel"; nothing when
// neither names an absolute folder.
std::optional<std::string> sharedData();

}  // namespace tandrel::HomeFolder
