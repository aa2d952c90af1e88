#pragma once
// Whether the application opens at login. The login item is an XDG autostart entry,
// "<config home>/autostart/<application id>.desktop", whose Exec line starts the
// installed program with --opened-at-login. Only an installed application can open
// at login: one whose desktop file, the first by its name in the data folders, starts
// this very program.

#include "core/policy/LaunchAtLoginState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tandrel::qtplatform::LaunchAtLogin {

struct Places {
    std::string configHome;             // $XDG_CONFIG_HOME, else ~/.config
    std::vector<std::string> dataDirs;  // $XDG_DATA_HOME, then $XDG_DATA_DIRS
    std::string executable;             // the running program
    std::string applicationID;          // the desktop-file name, without ".desktop"
};

// The running user's folders and program.
Places standard();

// The autostart entry's path.
std::string autostartEntry(const Places& places);
// The installed desktop file of the application, if there is one and it starts
// `places.executable`.
std::optional<std::string> installedDesktopFile(const Places& places);

// The status number of the autostart entry (LaunchAtLoginState's numbers).
int rawStatus(const Places& places = standard());
// Unavailable outside an installed application; otherwise the entry's status.
LaunchAtLoginState state(const Places& places = standard());
// Writes (true) or removes (false) the entry; the resulting state, or unavailable with
// the reason it could not be changed.
LaunchAtLoginState set(bool open, const Places& places = standard());

// The Exec line of the entry: the program, quoted as desktop entries require, then
// --opened-at-login.
std::string execLine(const std::string& executable);

}  // namespace tandrel::qtplatform::LaunchAtLogin
