#pragma once
// The one layer through which the program makes raw file-system calls: opens that
// never leak a descriptor into a child process, calls retried while a signal
// interrupts them, reads and writes that go on until every byte is through, and the
// text of an error number. Every function answers as the system does (a result, or
// failure with errno) or with an errno (0 for success), and never throws, so each
// caller keeps its own error type. Paths and names are C strings: callers check
// them for NUL bytes first (PosixPath).

#include "platform/files/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::SystemCalls {

// The system's English text for an error number, the same on every thread and in
// every locale ("No such file or directory").
std::string errorText(int errorNumber);

// Runs `call` again while it fails (a negative result) with EINTR.
template <class Call>
auto retryingEINTR(Call&& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Opens `name` relative to the open folder `directory` (AT_FDCWD: relative to the
// working folder, or a whole path); O_CLOEXEC is always added. Nothing open on
// failure, with errno set.
FileDescriptor openAt(int directory, const char* name, int flags, mode_t mode = 0);
inline FileDescriptor open(const char* path, int flags, mode_t mode = 0) {
    return openAt(AT_FDCWD, path, flags, mode);
}

// A second descriptor of the same open item (close-on-exec); nothing on failure.
FileDescriptor duplicate(int fd);

// The status of `name` in `directory` (fstatat; with AT_SYMLINK_NOFOLLOW by
// default, so a link is examined, not followed). False with errno set on failure.
bool statusAt(int directory, const char* name, struct stat& status,
              int flags = AT_SYMLINK_NOFOLLOW);
bool status(int fd, struct stat& status);

// The status of `name` in `directory` with the fields of `mask` (statx; a link is
// examined, not followed, unless `flags` says otherwise): also the file's attributes,
// such as whether the file system keeps it compressed. False with errno set on failure.
bool extendedStatusAt(int directory, const char* name, unsigned mask, struct statx& status,
                      int flags = AT_SYMLINK_NOFOLLOW);

// Whether the caller may reach `path` as `mode` asks (access: R_OK, W_OK, X_OK), judged
// for the real user. 0 or an errno.
int checkAccess(const char* path, int mode);

// The working folder's path (getcwd). 0 or an errno.
int workingFolder(std::string& path);

// The status of the file system holding the open item `fd`, or the item at `path`
// (statvfs, following links). False with errno set on failure.
bool volumeStatus(int fd, struct statvfs& status);
bool volumeStatus(const char* path, struct statvfs& status);

// The longest path the file system of the open item `fd` takes (fpathconf with
// _PC_PATH_MAX); 0 when it sets no limit or cannot tell.
long pathLimit(int fd);

// The item at `path` with every link, "." and ".." resolved (realpath): an absolute
// path that names an item that exists. 0 or an errno.
int resolvedPath(const char* path, std::string& resolved);

// What the link `name` in `directory` points to, as stored (readlinkat). 0 or an errno
// (EINVAL when it is no link).
int linkTargetAt(int directory, const char* name, std::string& target);

// Calls that make, rename or remove a name. They are not run again after EINTR: an
// interrupted one may have taken effect, and a second run would then fail for a
// reason that is not so (EEXIST, ENOENT); the caller hears EINTR instead. Each answers
// 0 or an errno.
//
// Makes the folder `name` in `directory` (mkdirat).
int makeFolderAt(int directory, const char* name, mode_t mode);
// Removes `name` from `directory` (unlinkat): a link itself, never what it points to;
// with AT_REMOVEDIR an empty folder.
int removeAt(int directory, const char* name, int flags = 0);
// Moves `from` in `fromDirectory` to `to` in `toDirectory` in one step, replacing what
// is there (renameat2; with RENAME_NOREPLACE in `flags`, EEXIST instead).
int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to,
             unsigned flags = 0);
// Makes the symbolic link `name` in `directory`, pointing to `target` as given
// (symlinkat); EEXIST when the name is taken.
int makeSymbolicLinkAt(const char* target, int directory, const char* name);
// Gives the item `from` in `fromDirectory` the further name `to` in `toDirectory`
// (linkat; a link at `from` is linked itself, not followed); EEXIST when the name is
// taken.
int makeHardLinkAt(int fromDirectory, const char* from, int toDirectory, const char* to);
// Makes and opens a new file of its own from `pattern`, a path ending in "XXXXXX"
// that becomes the file's path (mkostemp). Nothing open on failure, with errno set.
FileDescriptor makeTemporaryFile(std::string& pattern);

// Sets the permission bits of the open item `fd` (fchmod). 0 or an errno.
int changeMode(int fd, mode_t mode);

// Makes the open file `fd` `size` bytes long (ftruncate): what it grows by reads as
// zeros and takes no room on file systems with holes. 0 or an errno.
int setSize(int fd, std::uint64_t size);

// A pipe: what is written to `writeEnd` is read from `readEnd`; both ends close-on-exec.
// 0 or an errno (nothing open then).
int makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd);
// Makes reads and writes of `fd` fail with EAGAIN instead of waiting. 0 or an errno.
int setNonBlocking(int fd);

// Hands `visit` each name in the open folder `directory` with its inode number, "."
// and ".." left out, in the order the system gives them, until `visit` answers false;
// read through a descriptor of its own from the top, so `directory` stays open and
// unmoved. 0 or an errno (the names visited before a failure stay visited).
int eachFolderEntry(int directory,
                    const std::function<bool(std::string_view name, ino_t inode)>& visit);
// The names in the open folder `directory`, as `eachFolderEntry` gives them. 0 or an
// errno (what was read before a failure stays in `names`).
int folderNames(int directory, std::vector<std::string>& names);

// Reads the next entries of the open folder `directory` into `into` as the system
// lays them out (getdents64: records of struct dirent64), without the C library's
// stream and its own checks of the folder. The bytes read, 0 at the end, or -1 with
// errno.
ssize_t readFolderEntries(int directory, void* into, std::size_t size);

// Takes `fd`'s exclusive advisory lock without waiting (flock). 0 or an errno
// (EWOULDBLOCK while another holds it).
int lockExclusiveNow(int fd);
// Takes `fd`'s exclusive advisory lock, waiting while another holds it. 0 or an errno.
int lockExclusive(int fd);

// Up to `count` bytes at `offset`: the number read (0 at the end) or -1 with errno.
// Inline, as it sits on the path every backed-up byte takes.
inline ssize_t readAt(int fd, void* into, std::size_t count, std::uint64_t offset) {
    return retryingEINTR([&] { return ::pread(fd, into, count, static_cast<off_t>(offset)); });
}

// Up to `count` bytes from the current position: the number read (0 at the end) or -1
// with errno (EAGAIN when nothing waits on a descriptor that does not wait).
inline ssize_t readSome(int fd, void* into, std::size_t count) {
    return retryingEINTR([&] { return ::read(fd, into, count); });
}

// Reads from the current position to the end, appending to `into`; stops with
// EFBIG once more than `limit` bytes would be held. 0 or an errno.
int readToEnd(int fd, std::vector<std::uint8_t>& into, std::size_t limit);

// The whole file at `path` (links followed), appended to `into`; EFBIG once it holds
// more than `limit` bytes. Reads to the end rather than trusting the size the file
// reports, which the kernel's own files give as 0. 0 or an errno.
int readFile(const char* path, std::vector<std::uint8_t>& into, std::size_t limit);

// Writes every byte, at the current position or at `offset`; `written` tells how
// many made it. 0 or an errno; a write that makes no progress fails with EIO
// rather than looping for ever.
int writeAll(int fd, std::span<const std::uint8_t> bytes, std::size_t& written);
int writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
               std::size_t& written);
inline int writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::size_t written = 0;
    return writeAllAt(fd, bytes, offset, written);
}
inline int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    return writeAll(fd, bytes, written);
}

// Flushes a file's data and the size needed to read it back (fdatasync, or fsync
// where the file system offers only that). 0 or an errno.
int flushData(int fd);
// Asks the kernel to start writing the range's dirty pages to the disk without
// waiting for them (sync_file_range), so that a later flushData finds less to do.
// Only a hint that makes nothing durable: file systems that refuse it are ignored.
void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length) noexcept;
// Flushes an item whole (fsync): for a folder, its entries. 0 or an errno.
int flush(int fd);

}  // namespace tandrel::SystemCalls
