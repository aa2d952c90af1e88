#include "helper/TrustedFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tandrel {
namespace {

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Closes the descriptor unless it is handed on.
struct Held {
    int fd = -1;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

void check(int fd, const std::string& path, uid_t owner) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw TrustedFolderError(path + " could not be examined (" + SystemCalls::errorText(errno) +
                                 ").");
    if (!S_ISDIR(status.st_mode)) throw TrustedFolderError(path + " is not a folder.");
    if (status.st_uid != owner)
        throw TrustedFolderError(path + " belongs to user " + std::to_string(status.st_uid) +
                                 ", not to user " + std::to_string(owner) + ".");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw TrustedFolderError(path + " may be changed by other users.");
}

// Why `name` inside `parent` could not be opened as a folder.
TrustedFolderError openFailure(int parent, const std::string& name, const std::string& path,
                               int error) {
    struct stat status {};
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) return TrustedFolderError(path + " is a symbolic link.");
        return TrustedFolderError(path + " is not a folder.");
    }
    return TrustedFolderError(path + " could not be opened (" + SystemCalls::errorText(error) +
                              ").");
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

TrustedFolder TrustedFolder::open(std::string_view top, std::string_view path, uid_t owner,
                                  std::optional<mode_t> createMode) {
    const std::string topText(top);
    if (top.empty() || top.front() != '/' || top.find('\0') != std::string_view::npos)
        throw TrustedFolderError(topText + " is not an absolute path.");
    std::string_view rest;
    if (path != top) {
        const std::string_view prefix = top == "/" ? std::string_view("") : top;
        if (!path.starts_with(prefix) || path.size() <= prefix.size() + 1 ||
            path[prefix.size()] != '/')
            throw TrustedFolderError(std::string(path) + " does not lie in " + topText + ".");
        rest = path.substr(prefix.size() + 1);
    }

    Held current{::open(topText.c_str(), folderFlags)};
    if (current.fd < 0)
        throw TrustedFolderError(topText + " could not be opened (" +
                                 SystemCalls::errorText(errno) + ").");
    check(current.fd, topText, owner);
    std::string walked = top == "/" ? "" : topText;

    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!isPlainName(name))
            throw TrustedFolderError(std::string(path) + " is not a plain path.");
        walked += "/" + name;

        bool made = false;
        if (createMode) {
            if (::mkdirat(current.fd, name.c_str(), *createMode) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                throw TrustedFolderError(walked + " could not be made (" +
                                         SystemCalls::errorText(errno) + ").");
            }
        }
        Held next{::openat(current.fd, name.c_str(), folderFlags)};
        if (next.fd < 0) throw openFailure(current.fd, name, walked, errno);
        // A folder made here gets exactly the mode asked for, whatever the umask.
        if (made && ::fchmod(next.fd, *createMode) != 0)
            throw TrustedFolderError(walked + " could not be given its mode (" +
                                     SystemCalls::errorText(errno) + ").");
        check(next.fd, walked, owner);
        ::close(current.fd);
        current.fd = next.release();
    }
    return TrustedFolder(current.release(), std::string(path));
}

TrustedFolder::~TrustedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

void TrustedFolder::makeFolder(std::string_view name, mode_t mode) const {
    const std::string text(name);
    const std::string path = path_ + "/" + text;
    if (!isPlainName(name)) throw TrustedFolderError(path + " is not a plain name.");
    if (::mkdirat(fd_, text.c_str(), mode) != 0)
        throw TrustedFolderError(path + " could not be made (" + SystemCalls::errorText(errno) +
                                 ").");
    Held made{::openat(fd_, text.c_str(), folderFlags)};
    if (made.fd < 0 || ::fchmod(made.fd, mode) != 0) {
        const int error = errno;
        ::unlinkat(fd_, text.c_str(), AT_REMOVEDIR);
        throw TrustedFolderError(path + " could not be given its mode (" +
                                 SystemCalls::errorText(error) + ").");
    }
}

bool TrustedFolder::removeFolder(std::string_view name) const {
    if (!isPlainName(name)) return false;
    const std::string text(name);
    return ::unlinkat(fd_, text.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace tandrel
