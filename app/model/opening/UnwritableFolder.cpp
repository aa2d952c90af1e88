/*
 * Climbs from the chosen path to the nearest entry that exists, asks the system whether this
 * account may write there, and returns a sentence only when permission is what it denies.
 */
#include "app/model/opening/UnwritableFolder.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tandrel::model::UnwritableFolder {

std::optional<std::string> refusal(const std::string& folder) {
    std::string at = folder;
    struct stat info {};
    // Up to the first folder that is there: the one the new folders would be made in.
    while (!SystemCalls::statusAt(AT_FDCWD, at.c_str(), info, 0)) {
        const auto slash = at.rfind('/');
        // Only a missing entry sends the walk upward: "/data/a" leads to "/data", then to "/".
        // Another error, or a relative name with no slash left, ends it without a sentence.
        if (errno != ENOENT || slash == std::string::npos || at == "/") return std::nullopt;
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    // Making an entry in a folder takes both write and search permission.
    const int refused = SystemCalls::checkAccess(at.c_str(), W_OK | X_OK);
    if (refused != EACCES && refused != EPERM) return std::nullopt;
    if (info.st_uid != ::geteuid())
        return localized(
            "This account cannot write to that folder: it belongs to another account. Choose a "
            "folder of your own, such as one in your home folder, and try again.");
    return localized(
        "This account cannot write to that folder. Choose a folder it may write to, such as one "
        "in your home folder, and try again.");
}

}  // namespace tandrel::model::UnwritableFolder
