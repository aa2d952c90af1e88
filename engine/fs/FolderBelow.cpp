/*
 * Opens each folder on the way relative to the one above it, then examines the last name without
 * opening it.
 */
#include "engine/fs/FolderBelow.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tandrel::FolderBelow {

std::optional<bool> isFolder(const std::string& root, std::span<const std::string> below) {
    if (below.empty()) return std::nullopt;
    // The root may itself be a link; O_NOFOLLOW applies only to the names below it.
    FileDescriptor folder = SystemCalls::open(root.c_str(), O_PATH | O_DIRECTORY);
    for (const std::string& name : below.first(below.size() - 1)) {
        if (!folder.isOpen()) return std::nullopt;
        folder = SystemCalls::openAt(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    }
    struct stat status {};
    if (!folder.isOpen() || !SystemCalls::statusAt(folder.get(), below.back().c_str(), status))
        return std::nullopt;
    return S_ISDIR(status.st_mode);
}

}  // namespace tandrel::FolderBelow
