#include "platform/testing/TemporaryFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tandrel {

namespace {

// One folder on the way down: its name in the folder above, and the folders in it
// still to be removed.
struct Level {
    std::string name;
    std::vector<std::string> folders;
};

// Unlinks every item of the open folder that is not a folder, and answers the names of
// the folders in it, each opened to its owner first so that it can be listed.
std::vector<std::string> emptyOfFiles(int folder) {
    std::vector<std::string> folders;
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) return folders;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            ::fchmodat(folder, name.c_str(), 0755, 0);
            folders.push_back(name);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
    ::closedir(listing);
    return folders;
}

// Removes `path` and everything in it, however deep: two folders open at a time, the
// way down kept as names and each folder left through its "..", so neither the open-files
// limit nor the longest path a call takes decides what is left behind.
void removeTree(const std::string& path) {
    ::chmod(path.c_str(), 0755);
    int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        ::unlink(path.c_str());
        return;
    }
    std::vector<Level> levels{{path, emptyOfFiles(folder)}};
    while (folder >= 0) {
        Level& here = levels.back();
        if (!here.folders.empty()) {
            std::string name = std::move(here.folders.back());
            here.folders.pop_back();
            const int child =
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;  // left behind; the rest still goes
            ::close(folder);
            folder = child;
            levels.push_back({std::move(name), emptyOfFiles(folder)});
            continue;
        }
        if (levels.size() == 1) break;
        const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = parent;
        if (folder >= 0) ::unlinkat(folder, here.name.c_str(), AT_REMOVEDIR);
        levels.pop_back();
    }
    if (folder >= 0) ::close(folder);
    ::rmdir(path.c_str());
}

}  // namespace

TemporaryFolder::TemporaryFolder() : maker_(::getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tandrel-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
    ::chmod(path_.c_str(), 0777);
}

TemporaryFolder::~TemporaryFolder() {
    if (::getpid() != maker_) return;
    removeTree(path_);
}

}  // namespace tandrel
