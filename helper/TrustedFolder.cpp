/*
 * Opens a folder by walking down from a top folder, holding each folder by descriptor and checking
 * it before the next name is looked up inside it. The walk ends in an object that keeps the last
 * descriptor, and its methods make, remove and list entries relative to that descriptor, so
 * renaming a folder on the way later does not redirect them. Failures are thrown with the path
 * reached so far, except that removing answers false and listing gives no error.
 */
#include "helper/TrustedFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tandrel {
namespace {

// True for a name that stands for one entry directly inside a folder. A NUL is refused because the
// system calls take C strings: "a\0b" would act on "a".
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Examines the open descriptor rather than the path, so what passes is the very folder the walk
// goes on from.
void check(int fd, const std::string& path, uid_t owner) {
    struct stat status {};
    if (!SystemCalls::status(fd, status))
        throw TrustedFolderError(path + " could not be examined (" + SystemCalls::errorText(errno) +
                                 ").");
    if (!S_ISDIR(status.st_mode)) throw TrustedFolderError(path + " is not a folder.");
    if (status.st_uid != owner)
        throw TrustedFolderError(path + " belongs to user " + std::to_string(status.st_uid) +
                                 ", not to user " + std::to_string(owner) + ".");
    // With an access list the group bits show its mask, so a named user's write permission is
    // caught here too, while the list letInOnly sets (mask --x) passes. A sticky folder of mode
    // 1777 is refused as well.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw TrustedFolderError(path + " may be changed by other users.");
}

// Why `name` inside `parent` could not be opened as a folder.
TrustedFolderError openFailure(int parent, const std::string& name, const std::string& path,
                               int error) {
    struct stat status {};
    // Opening with both O_DIRECTORY and O_NOFOLLOW does not tell a link from a plain file by its
    // error, so the entry is looked at again, for the wording alone.
    if ((error == ELOOP || error == ENOTDIR) &&
        SystemCalls::statusAt(parent, name.c_str(), status)) {
        if (S_ISLNK(status.st_mode)) return TrustedFolderError(path + " is a symbolic link.");
        return TrustedFolderError(path + " is not a folder.");
    }
    return TrustedFolderError(
        path + " could not be opened (" + SystemCalls::errorText(error) + ").", error == ENOENT);
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

}  // namespace

TrustedFolder TrustedFolder::open(std::string_view top, std::string_view path, uid_t owner,
                                  std::optional<mode_t> createMode) {
    const std::string topText(top);
    if (top.empty() || top.front() != '/' || top.find('\0') != std::string_view::npos)
        throw TrustedFolderError(topText + " is not an absolute path.");
    std::string_view rest;
    if (path != top) {
        // For "/" the prefix is empty, so that "/a" leaves "a". With top "/run/x", "/run/xyz" is
        // refused: the character after the prefix is "y", not a slash.
        const std::string_view prefix = top == "/" ? std::string_view("") : top;
        if (!path.starts_with(prefix) || path.size() <= prefix.size() + 1 ||
            path[prefix.size()] != '/')
            throw TrustedFolderError(std::string(path) + " does not lie in " + topText + ".");
        rest = path.substr(prefix.size() + 1);
    }

    FileDescriptor current = SystemCalls::open(topText.c_str(), folderFlags);
    if (!current.isOpen()) {
        // Kept before the message is built, since building it may change errno.
        const int error = errno;
        throw TrustedFolderError(
            topText + " could not be opened (" + SystemCalls::errorText(error) + ").",
            error == ENOENT);
    }
    check(current.get(), topText, owner);
    std::string walked = top == "/" ? "" : topText;

    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!isPlainName(name))
            throw TrustedFolderError(std::string(path) + " is not a plain path.");
        walked += "/" + name;

        bool made = false;
        // Making comes first and an existing entry is accepted, so there is no gap between looking
        // and making. What was there already keeps its mode and must pass the same check.
        if (createMode) {
            const int error = SystemCalls::makeFolderAt(current.get(), name.c_str(), *createMode);
            if (error == 0) {
                made = true;
            } else if (error != EEXIST) {
                throw TrustedFolderError(walked + " could not be made (" +
                                         SystemCalls::errorText(error) + ").");
            }
        }
        FileDescriptor next = SystemCalls::openAt(current.get(), name.c_str(), folderFlags);
        if (!next.isOpen()) throw openFailure(current.get(), name, walked, errno);
        // A folder made here gets exactly the mode asked for, whatever the umask.
        if (made) {
            if (const int error = SystemCalls::changeMode(next.get(), *createMode); error != 0)
                throw TrustedFolderError(walked + " could not be given its mode (" +
                                         SystemCalls::errorText(error) + ").");
        }
        // Checked after the mode is set, so a mode asked for with group or other write fails here
        // even for a folder just made.
        check(next.get(), walked, owner);
        current = std::move(next);
    }
    return TrustedFolder(std::move(current), std::string(path));
}

void TrustedFolder::makeFolder(std::string_view name, mode_t mode) const {
    const std::string text(name);
    const std::string path = path_ + "/" + text;
    if (!isPlainName(name)) throw TrustedFolderError(path + " is not a plain name.");
    if (const int error = SystemCalls::makeFolderAt(fd_.get(), text.c_str(), mode); error != 0)
        throw TrustedFolderError(path + " could not be made (" + SystemCalls::errorText(error) +
                                 ").");
    const FileDescriptor made = SystemCalls::openAt(fd_.get(), text.c_str(), folderFlags);
    // The error is taken before the removal below, which could overwrite errno. Removing the new
    // folder lets the caller try the same name again.
    if (const int error = made.isOpen() ? SystemCalls::changeMode(made.get(), mode) : errno;
        error != 0) {
        SystemCalls::removeAt(fd_.get(), text.c_str(), AT_REMOVEDIR);
        throw TrustedFolderError(path + " could not be given its mode (" +
                                 SystemCalls::errorText(error) + ").");
    }
}

bool TrustedFolder::removeFolder(std::string_view name) const {
    if (!isPlainName(name)) return false;
    const std::string text(name);
    return SystemCalls::removeAt(fd_.get(), text.c_str(), AT_REMOVEDIR) == 0;
}

std::vector<std::string> TrustedFolder::names() const {
    std::vector<std::string> result;
    SystemCalls::folderNames(fd_.get(), result);
    return result;
}

void TrustedFolder::letInOnly(uid_t user) const {
    // The mask must grant x, or the user's entry would have no effect. The list replaces the
    // earlier one, so a second call for another user shuts out the first.
    const std::string text = "u::rwx,u:" + std::to_string(user) + ":--x,g::---,m::--x,o::---";
    acl_t list = ::acl_from_text(text.c_str());
    int error = list ? 0 : errno;
    if (list && ::acl_set_fd(fd_.get(), list) != 0) error = errno;
    if (list) ::acl_free(list);
    if (error != 0)
        throw TrustedFolderError(path_ + " could not be closed to other users (" +
                                 SystemCalls::errorText(error) + ").");
}

}  // namespace tandrel
