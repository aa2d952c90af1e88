#pragma once
// A folder the helper may work in as root, held open by a descriptor after checking
// every folder on the way to it: each must be a real folder (never a symbolic link),
// owned by the expected user and writable by nobody else, so that no other user can
// redirect what the helper creates, mounts or removes there. Work inside it is done
// relative to the descriptor, one level deep and never recursively.

#include "platform/files/FileDescriptor.hpp"

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

// A folder on the way failed the checks or could not be opened or made; `what()`
// says which and why, in words that can end a sentence.
class TrustedFolderError : public std::runtime_error {
public:
    explicit TrustedFolderError(const std::string& what, bool missing = false)
        : std::runtime_error(what), missing_(missing) {}
    // A folder on the way does not exist (and was not to be made).
    bool missing() const { return missing_; }

private:
    bool missing_;
};

class TrustedFolder {
public:
    // Opens `path`, which is `top` or lies below it, walking down from `top` one
    // component at a time without following links. With `createMode`, missing folders
    // on the way are made with that mode; otherwise a missing folder fails. Throws
    // TrustedFolderError.
    static TrustedFolder open(std::string_view top, std::string_view path, uid_t owner,
                              std::optional<mode_t> createMode);

    TrustedFolder(TrustedFolder&& other) noexcept = default;
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;
    TrustedFolder& operator=(TrustedFolder&& other) noexcept = default;

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // Makes the folder `name` directly inside, with exactly `mode`; an existing one
    // fails. Throws TrustedFolderError.
    void makeFolder(std::string_view name, mode_t mode) const;
    // Removes the empty folder `name` directly inside; false when it could not.
    bool removeFolder(std::string_view name) const;
    // The names directly inside; empty when it cannot be read.
    std::vector<std::string> names() const;
    // Lets in only the owner and `user`, who may pass through to a name they know but
    // not list the folder; the group and everyone else get nothing (an access list on
    // top of mode 0700). Throws TrustedFolderError.
    void letInOnly(uid_t user) const;

private:
    TrustedFolder(FileDescriptor fd, std::string path)
        : fd_(std::move(fd)), path_(std::move(path)) {}
    FileDescriptor fd_;
    std::string path_;
};

}  // namespace tandrel
