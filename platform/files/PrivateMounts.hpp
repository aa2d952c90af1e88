#pragma once
// A view of the mounts that only this process and its children see: what is mounted
// in it never reaches the rest of the system and goes when the process ends. Used to
// show a folder of the process's own at a place it could not otherwise write, such as
// a home folder under /home.

#include <filesystem>
#include <string>

namespace tandrel::PrivateMounts {

// Moves the process into a mount namespace of its own, with a user namespace of its
// own too when it may not make one otherwise (the process keeps its user and group).
// False, with nothing changed that matters, when the system allows neither. Call it
// before any thread starts: a process with threads cannot enter a user namespace.
bool enter();

// In the process's own mounts (after enter()): `folder` shown at `homes`/`name`, with
// every other entry of `homes` reachable as before. False, with the mounts as they
// were, when that cannot be done or `homes` already holds an entry of that name.
bool showAsHome(const std::filesystem::path& folder, const std::filesystem::path& homes,
                const std::string& name);

}  // namespace tandrel::PrivateMounts
