#include "platform/files/FolderBytes.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

namespace tandrel::FolderBytes {

namespace {

// Folders of the way down that keep their descriptors, the innermost ones.
constexpr std::size_t openKept = 16;

struct Level {
    FileDescriptor folder;  // closed once it is further up than `openKept` folders
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> folders;  // the folders within it still to enter
};

// Counts the folder's files and lists its folders; nothing when it cannot be told
// which folder it is.
std::optional<Level> listed(FileDescriptor folder, std::int64_t& bytes) {
    struct stat status {};
    if (!SystemCalls::status(folder.get(), status)) return std::nullopt;
    Level level{std::move(folder), status.st_dev, status.st_ino, {}};
    std::vector<std::string> names;
    SystemCalls::folderNames(level.folder.get(), names);
    for (std::string& name : names) {
        struct stat entry {};
        if (!SystemCalls::statusAt(level.folder.get(), name.c_str(), entry)) continue;
        if (S_ISREG(entry.st_mode))
            bytes += static_cast<std::int64_t>(entry.st_size);
        else if (S_ISDIR(entry.st_mode))
            level.folders.push_back(std::move(name));
    }
    return level;
}

// Opens the level again from the folder just left within it, and only when ".." there
// is still the same folder; otherwise what it still held goes uncounted.
void takeUp(Level& level, const Level& within) {
    if (level.folder.isOpen()) return;
    FileDescriptor up =
        SystemCalls::openAt(within.folder.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat status {};
    if (up.isOpen() && SystemCalls::status(up.get(), status) && status.st_dev == level.device &&
        status.st_ino == level.inode) {
        level.folder = std::move(up);
        return;
    }
    level.folders.clear();
}

}  // namespace

std::int64_t regularFiles(const std::string& folder, const std::function<bool()>& stopRequested) {
    std::int64_t bytes = 0;
    FileDescriptor top = SystemCalls::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!top.isOpen()) return 0;
    std::vector<Level> levels;
    if (auto level = listed(std::move(top), bytes)) levels.push_back(std::move(*level));
    while (!levels.empty()) {
        if (stopRequested && stopRequested()) break;
        Level& level = levels.back();
        if (level.folders.empty() || !level.folder.isOpen()) {
            Level done = std::move(level);
            levels.pop_back();
            if (!levels.empty()) takeUp(levels.back(), done);
            continue;
        }
        const std::string name = std::move(level.folders.back());
        level.folders.pop_back();
        FileDescriptor inner = SystemCalls::openAt(level.folder.get(), name.c_str(),
                                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!inner.isOpen()) continue;
        auto next = listed(std::move(inner), bytes);
        if (!next) continue;
        levels.push_back(std::move(*next));
        if (levels.size() > openKept) levels[levels.size() - openKept - 1].folder.reset();
    }
    return bytes;
}

}  // namespace tandrel::FolderBytes
