#pragma once
// The one layer through which capture, scanning and metadata apply reach the
// operating system. Paths are raw bytes exactly as the file system gave them; every
// call that examines or changes what a path names does not follow a final symbolic
// link; a failed call becomes a POSIXError naming the call, the path and the error.
// Stateless: any thread may call anything.

#include "platform/files/FileDescriptor.hpp"
#include "platform/files/SystemCalls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::RawPOSIX {

// A failed system call: "<call> on <path> failed: <system text>". For calls on an
// open descriptor the path reads "file descriptor <n>".
class POSIXError : public std::exception {
public:
    POSIXError(std::string call, std::string path, int errorNumber);
    const std::string& call() const { return call_; }
    const std::string& path() const { return path_; }
    int errorNumber() const { return errorNumber_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string call_;
    std::string path_;
    int errorNumber_;
    std::string description_;
};

// "could not apply ACL to <path>: <system text>".
class ACLApplyError : public std::exception {
public:
    ACLApplyError(std::string path, std::string detail);
    const std::string& path() const { return path_; }
    const std::string& detail() const { return detail_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string path_;
    std::string detail_;
    std::string description_;
};

// What setting an access control list from text did: the entry lines set, and the
// lines left out because the system could not parse them (a user or group this
// system does not have), exactly as they stood, in text order.
struct ACLApplication {
    int appliedCount = 0;
    std::vector<std::string> skippedEntries;
    friend bool operator==(const ACLApplication&, const ACLApplication&) = default;
};

// An item named relative to an open folder, so that reaching it does not walk the
// whole path again and cannot be redirected by a folder above it swapped for a link.
// `path` is the item's whole path, for messages.
struct Place {
    int directory = AT_FDCWD;  // AT_FDCWD: `name` is the whole path
    std::string_view name;
    std::string_view path;
    static Place of(std::string_view path) { return Place{AT_FDCWD, path, path}; }
};

// An item's status, as much of it as the engine keeps.
struct Status {
    std::uint16_t mode = 0;  // type and permission bits
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int64_t size = 0;
    std::int64_t blocks = 0;  // allocated, in 512-byte units
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;
    timespec accessTime{};
    timespec modificationTime{};
    timespec changeTime{};
    std::optional<timespec> birthTime;  // absent where the file system keeps none
    std::uint32_t flags = 0;            // in the BSD flag bits (see FileFlags)
};

// The BSD flag bits that have a meaning on this system, and their inode flags.
namespace FileFlags {
inline constexpr std::uint32_t noDump = 0x1;          // UF_NODUMP
inline constexpr std::uint32_t compressed = 0x20;     // UF_COMPRESSED
inline constexpr std::uint32_t immutable = 0x20000;   // SF_IMMUTABLE
inline constexpr std::uint32_t appendOnly = 0x40000;  // SF_APPEND
}  // namespace FileFlags

// An open descriptor, closed when dropped: the program's one descriptor type.
using FileDescriptor = tandrel::FileDescriptor;

// An open directory listing, closed when dropped; it remembers its path for messages.
// Read straight from the folder's descriptor, a buffer at a time.
class DirectoryStream {
public:
    DirectoryStream(FileDescriptor folder, std::string path)
        : folder_(std::make_shared<const FileDescriptor>(std::move(folder))),
          path_(std::move(path)) {}
    int fd() const { return folder_->get(); }
    const std::string& path() const { return path_; }
    // The folder's descriptor, for reaching items in it later: whoever holds it keeps
    // the folder open after the listing is dropped.
    const std::shared_ptr<const FileDescriptor>& folder() const { return folder_; }

private:
    friend std::optional<std::string> readNextName(DirectoryStream& stream);
    std::shared_ptr<const FileDescriptor> folder_;
    std::string path_;
    std::vector<char> buffer_;  // made on the first read
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// Status

Status lstat(const Place& place);  // throws "lstat"
Status fstat(int fd);              // throws "fstat"
// The link's target, cut to 4096 bytes. Throws "readlink".
std::string readlink(const Place& place);

// Directories

// Follows a final link, as listing the chosen folder itself should. Nothing on failure
// (errno tells why).
std::optional<DirectoryStream> opendir(std::string_view path);
// Opens `name` below the open folder `parent` (AT_FDCWD: `name` is a path) for listing,
// without following a final link, and only when it is still the folder (device, inode)
// the caller examined. Nothing on failure, with errno set; ESTALE when it is another folder.
std::optional<DirectoryStream> openDirectory(int parent, std::string_view name, std::string path,
                                             std::uint64_t device, std::uint64_t inode);
// The next name of the listing, never "." or ".."; nothing at its end. A read error
// is not the end: it throws "readdir".
std::optional<std::string> readNextName(DirectoryStream& stream);

// Files

// Read-only, not following a final link, never blocking, and only when it is a
// regular file; nothing otherwise (errno tells why: EINVAL for an item that opened
// but is no regular file). With `opened`, the open file's status, read for the type
// check anyway.
std::optional<FileDescriptor> openReadNoFollow(const Place& place, Status* opened = nullptr);
// Up to `count` bytes at `offset`, retried while interrupted: the number read (0 at
// the end) or -1 with errno.
inline ssize_t readAt(int fd, void* into, std::size_t count, std::uint64_t offset) {
    return SystemCalls::readAt(fd, into, count, offset);
}
// Tells the system the file will be read once from start to end.
void adviseSequential(int fd);
// The holes of an open file up to `fileSize`, ascending; what was found before a failure.
std::vector<std::pair<std::uint64_t, std::uint64_t>> holeRanges(int fd, std::int64_t fileSize);

// Extended attributes

std::vector<std::string> listxattr(const Place& place);  // throws "listxattr"
// Throws "getxattr(<name>)".
std::vector<std::uint8_t> getxattr(const Place& place, std::string_view name);
// Throws "setxattr(<name>)" / "fsetxattr(<name>)".
void setxattr(std::string_view path, std::string_view name, std::span<const std::uint8_t> value);
void fsetxattr(int fd, std::string_view name, std::span<const std::uint8_t> value);

// Access control lists: the access list in text form, then for a folder its default
// list with each line prefixed "default:". Present only when the item has entries
// beyond its mode bits.

std::optional<std::string> aclText(const Place& place);
// Sets every entry that parses; throws ACLApplyError when setting fails.
ACLApplication setACLText(std::string_view text, std::string_view path);
ACLApplication fsetACLText(std::string_view text, int fd);

// Ownership, mode, flags

void lchown(std::string_view path, std::uint32_t uid, std::uint32_t gid);  // throws "lchown"
void fchown(int fd, std::uint32_t uid, std::uint32_t gid);                 // throws "fchown"
void lchmod(std::string_view path, std::uint16_t mode);                    // throws "lchmod"
void fchmod(int fd, std::uint16_t mode);                                   // throws "fchmod"
// Sets the flags that have a meaning here and keeps the item's other inode flags.
// A bit without a meaning here, or an item that cannot carry flags (a link, a
// device), fails with EOPNOTSUPP and changes nothing.
void lchflags(std::string_view path, std::uint32_t flags);  // throws "lchflags"
void fchflags(int fd, std::uint32_t flags);                 // throws "fchflags"

// Times

void setTimes(std::string_view path, timespec accessTime,
              timespec modificationTime);                               // "utimensat"
void futimens(int fd, timespec accessTime, timespec modificationTime);  // "futimens"
// This system cannot set a creation time: both always fail with EOPNOTSUPP.
void setCreationTime(std::string_view path, timespec creationTime);  // "setattrlist(crtime)"
void fsetCreationTime(int fd, timespec creationTime);                // "fsetattrlist(crtime)"

// Accounts (looked up afresh on every call)

std::optional<std::string> userName(std::uint32_t uid);
std::optional<std::string> groupName(std::uint32_t gid);

// The same calls on a whole path.
inline Status lstat(std::string_view path) {
    return lstat(Place::of(path));
}
inline std::string readlink(std::string_view path) {
    return readlink(Place::of(path));
}
inline std::optional<FileDescriptor> openReadNoFollow(std::string_view path) {
    return openReadNoFollow(Place::of(path));
}
inline std::vector<std::string> listxattr(std::string_view path) {
    return listxattr(Place::of(path));
}
inline std::vector<std::uint8_t> getxattr(std::string_view path, std::string_view name) {
    return getxattr(Place::of(path), name);
}
inline std::optional<std::string> aclText(std::string_view path) {
    return aclText(Place::of(path));
}

// The system's English text for an error number, the same in every locale.
inline std::string systemText(int errorNumber) {
    return SystemCalls::errorText(errorNumber);
}

// The error of a failed call on a descriptor, from errno.
POSIXError captureFD(std::string call, int fd);

}  // namespace tandrel::RawPOSIX
